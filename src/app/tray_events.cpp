#include "app/tray_menu.h"
#include "common/logging.h"

namespace velmora::app {

// Toggling, placement and the menu items' actions come with the window behaviour; until then
// the events are only logged.
void on_tray_icon_event(shell::Shell&, const shell::TrayIconEvent&) {}

void on_tray_menu_event(shell::Shell& app, const std::string& item_id) {
    if (item_id == "quit") {
        app.exit(0);
        return;
    }
    logging::logger("velmora_lib")->info("System tray menu item clicked: {}", item_id);
}

}  // namespace velmora::app
