/*
 * Builds the shared text-insertion services and registers the three shell commands that work on
 * them. The services are moved into one const object that the handlers hold together, so it lives
 * as long as a handler does. The monitor and the insertion command use the same store through it.
 * Handlers do no work of their own: they pass the call on and turn its answer into a command
 * result.
 */
#include "text_insertion/text_insertion_commands.h"

#include "text_insertion/dictation_marks.h"
#include "text_insertion/focused_element_description.h"
#include "text_insertion/insertion_shutdown.h"
#include "text_insertion/text_insertion.h"
#include "text_insertion/uia_log.h"

namespace velmora::text_insertion {
namespace {

// An error text becomes the command's error, and a success text becomes a JSON string.
shell::CommandResult to_command_result(std::expected<std::string, std::string> answer) {
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    return json::Json(std::move(*answer));
}

}  // namespace

TextInsertionServices make_text_insertion_services(std::shared_ptr<Automation> automation,
                                                   std::shared_ptr<Keyboard> keyboard,
                                                   Clock& clock) {
    TextInsertionServices services;
    services.automation = automation;
    services.keyboard = std::move(keyboard);
    services.store = std::make_shared<FocusedElementStore>();
    // The store must exist before this line, since the monitor shares it; the automation pointer
    // was copied above and may be moved here, at its last use.
    services.monitor = std::make_shared<FocusMonitor>(std::move(automation), services.store, clock);
    // Kept as a bare pointer: the caller's clock must outlive the services and the handlers
    // registered with them.
    services.clock = &clock;
    return services;
}

void start_uia_monitoring(FocusMonitor& monitor) {
    uia_log()->info("🔍 [UIA] Start UIA monitoring command called");
    monitor.start();
}

void register_text_insertion_commands(shell::CommandRegistry& registry,
                                      TextInsertionServices services) {
    auto shared = std::make_shared<const TextInsertionServices>(std::move(services));

    shell::CommandDefinition start;
    start.name = "start_uia_monitoring";
    start.takes_app_handle = true;
    start.handler = [shared](shell::CommandContext&) -> shell::CommandResult {
        start_uia_monitoring(*shared->monitor);
        return json::Json("UIA monitoring started");
    };
    registry.add(std::move(start));

    shell::CommandDefinition debug_info;
    debug_info.name = "get_focused_element_debug_info";
    debug_info.takes_app_handle = false;
    debug_info.handler = [shared](shell::CommandContext&) {
        return to_command_result(focused_element_debug_info(*shared->automation));
    };
    registry.add(std::move(debug_info));

    shell::CommandDefinition append;
    append.name = "append_text_to_focused_element";
    append.takes_app_handle = false;
    append.arguments = {shell::ArgumentSpec{"text", json::FieldType::String}};
    append.handler = [shared](shell::CommandContext& context) {
        // Built anew for each call, so the stop token and the dictation are those current when the
        // command runs, not those at registration.
        const InsertionDeps deps{*shared->automation,
                                 *shared->keyboard,
                                 *shared->store,
                                 *shared->clock,
                                 insertion_stop_token(context.app),
                                 current_dictation(context.app)};
        return to_command_result(append_text_to_focused_element(deps, context.args.string("text")));
    };
    registry.add(std::move(append));
}

}  // namespace velmora::text_insertion
