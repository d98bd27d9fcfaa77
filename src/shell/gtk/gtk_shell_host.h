#pragma once

#include "shell/shell_host.h"

namespace velmora::shell::gtk {

// The desktop back-end on GTK3 + WebKitGTK. The thread that calls run() becomes the main
// thread: every GTK and WebKit call happens there.
class GtkShellHost final : public ShellHost {
  public:
    Result<int> run(const AppContext& context, ShellHooks hooks) override;
};

}  // namespace velmora::shell::gtk
