#pragma once

#include <string>

#include "shell/window.h"

// Test-only access to a window's page. Linked into test programs only, never into velmora.
namespace velmora::shell::gtk::testing {

// Runs `body` as the body of an async function in the page's main world and answers its
// result as JSON text. Any thread but the main one; waits at most a minute.
Result<std::string> run_in_page(Window& window, const std::string& body);

// Asks the view to load `uri`, as a link or the page itself would; the shell's policy decides.
Result<void> load_uri(Window& window, const std::string& uri);

// Loads `html` as if served from `base_uri`, past the navigation policy, to stand for a page
// of another origin inside the window.
Result<void> load_foreign_page(Window& window, const std::string& html,
                               const std::string& base_uri);

// Puts the navigation policy back and loads the app's page `relative` again.
Result<void> restore_app_page(Window& window, const std::string& relative);

}  // namespace velmora::shell::gtk::testing
