#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/window.h"

namespace velmora::shell {

enum class MenuItemKind { Normal, Check, Separator };

struct MenuItemSpec {
    std::string id;  // empty for a separator
    std::string text;
    MenuItemKind kind = MenuItemKind::Normal;
    bool enabled = true;
    bool checked = false;
};

// A check item whose mark code can set. Setting it from code never fires a menu event.
class CheckMenuItem {
  public:
    virtual ~CheckMenuItem() = default;
    virtual const std::string& id() const = 0;
    virtual Result<void> set_checked(bool checked) = 0;
    virtual Result<bool> is_checked() = 0;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    MouseButtonState button_state = MouseButtonState::Up;
};

struct TrayIconSpec {
    std::string id;
    std::string tooltip;
    std::vector<MenuItemSpec> menu;
    bool menu_on_left_click = false;
    // RGBA image, 8 bits per channel, row-major.
    std::vector<std::uint8_t> icon_rgba;
    std::uint32_t icon_width = 0;
    std::uint32_t icon_height = 0;
    std::function<void(const TrayIconEvent&)> on_icon_event;
};

class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    virtual const std::string& id() const = 0;
    // The check item of the tray menu with this id, if the menu has one.
    virtual std::shared_ptr<CheckMenuItem> check_item(const std::string& id) = 0;
};

}  // namespace velmora::shell
