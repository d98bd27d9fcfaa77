/*
 * Builds the web context from two objects made beforehand, an ephemeral data manager and the
 * memory pressure settings, and passes ownership of the finished context to the caller.
 */
#include "shell/gtk/page_context.h"

#include <memory>

namespace velmora::shell::gtk {
namespace {

constexpr double kMemoryPollSeconds = 300;

struct MemoryPressureSettingsFree {
    void operator()(WebKitMemoryPressureSettings* settings) const {
        webkit_memory_pressure_settings_free(settings);
    }
};

}  // namespace

GObjectPtr<WebKitWebContext> new_page_context() {
    const auto data =
        GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
    // Freed when the function returns; the interval has to be set before g_object_new reads the
    // settings.
    const std::unique_ptr<WebKitMemoryPressureSettings, MemoryPressureSettingsFree> memory(
        webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_poll_interval(memory.get(), kMemoryPollSeconds);
    // Both are construct-only properties of the context.
    return GObjectPtr<WebKitWebContext>::adopt(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                        "memory-pressure-settings", memory.get(), nullptr)));
}

}  // namespace velmora::shell::gtk
