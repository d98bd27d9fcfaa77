#include "shell/gtk/gtk_shell_host.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/logging.h"
#include "shell/gtk/gtk_shell.h"

namespace velmora::shell::gtk {

Result<int> GtkShellHost::run(const AppContext& context, ShellHooks hooks) {
    // X11 only, through XWayland on a Wayland desktop: a Wayland window cannot place itself
    // (the overlay's spot at the bottom of the screen) nor stay above others, and the global
    // shortcut and the key presses work on X11 alone.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        if (const char* backends = std::getenv("GDK_BACKEND");
            backends != nullptr &&
            std::string_view(backends).find("x11") == std::string_view::npos &&
            std::string_view(backends).find('*') == std::string_view::npos) {
            return std::unexpected(std::string("GDK_BACKEND=") + backends +
                                   " leaves out x11, the only display Velmora can use");
        }
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            return std::unexpected(
                "no X11 display (DISPLAY is not set): Velmora needs an X11 session, or "
                "XWayland on a Wayland desktop");
        }
        return std::unexpected(std::string("cannot open the X11 display ") + display +
                               ": Velmora needs an X11 session, or XWayland on a Wayland desktop");
    }
    auto main = std::make_shared<MainThread>();
    GtkShell shell(context, hooks, main);
    shell.create_windows();

    if (hooks.setup) {
        if (auto ready = hooks.setup(shell); !ready) {
            main->close();
            shell.close();
            return std::unexpected(ready.error());
        }
    }
    // A session ending or a Ctrl+C ends the loop like the tray's quit, so shutdown still runs.
    auto on_signal = +[](gpointer data) -> gboolean {
        // The start of the shutdown's timed steps in the log.
        logging::logger("velmora_lib::shell")->debug("Shutdown: asked to quit by a signal");
        static_cast<GtkShell*>(data)->exit(0);
        return G_SOURCE_CONTINUE;
    };
    const guint term_source = g_unix_signal_add(SIGTERM, on_signal, &shell);
    const guint int_source = g_unix_signal_add(SIGINT, on_signal, &shell);
    const int code = shell.run_loop();
    g_source_remove(term_source);
    g_source_remove(int_source);
    // From here on calls from other threads fail at once, so the shutdown routine can wait
    // for tasks that still use the shell.
    main->close();
    if (hooks.shutdown) {
        hooks.shutdown(shell);
    }
    shell.close();
    return code;
}

}  // namespace velmora::shell::gtk
