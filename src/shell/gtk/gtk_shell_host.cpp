#include "shell/gtk/gtk_shell_host.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "shell/gtk/gtk_shell.h"

namespace velmora::shell::gtk {

Result<int> GtkShellHost::run(const AppContext& context, ShellHooks hooks) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected("cannot open the display (is DISPLAY set?)");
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
