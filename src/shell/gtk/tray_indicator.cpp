/*
 * Builds the menu and the indicator of one tray icon and routes their activations. Every item but
 * a separator carries its id as object data; one shared activate handler reads the id and calls
 * either the menu handler or, for the click item, the icon event handler. Check items are handed
 * out as shared objects that reach their widget through MainThread. The activate handlers hold a
 * bare pointer to the tray, so close, which destroys the menu, belongs before the tray's last
 * reference goes.
 */
#include "shell/gtk/tray_indicator.h"

#include <libayatana-appindicator/app-indicator.h>

#include "common/logging.h"

namespace velmora::shell::gtk {
namespace {

constexpr const char* kItemIdKey = "velmora-item-id";
// The hidden item that AppIndicator activates on a middle click of the icon.
constexpr const char* kClickItemId = "\x01tray-click";

// The text belongs to the item and goes with it. It is null for an item without an id, such as a
// separator, but the activate handler is connected only where add_item has set one.
const char* item_id_of(GtkWidget* item) {
    return static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
}

}  // namespace

// Callers may keep one of these after the tray has closed; an empty item_ then marks the widget as
// gone. It holds MainThread by reference, so that object must live longer.
class TrayIndicator::CheckItem final : public CheckMenuItem {
  public:
    CheckItem(std::string id, GtkWidget* item, gulong activate_handler, MainThread& main)
        : id_(std::move(id)),
          item_(GObjectPtr<GtkWidget>::share(item)),
          activate_handler_(activate_handler),
          main_(main) {}

    const std::string& id() const override { return id_; }

    Result<void> set_checked(bool checked) override {
        return main_.call<void>([this, checked]() -> Result<void> {
            // Tested inside the call, on the main thread, where close empties item_; a test before
            // the call could be outdated by the time the work runs.
            if (!item_) {
                return std::unexpected(kLoopEndedText);
            }
            // Setting the mark activates the item in GTK; that must not look like a click.
            g_signal_handler_block(item_.get(), activate_handler_);
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item_.get()), checked);
            g_signal_handler_unblock(item_.get(), activate_handler_);
            return {};
        });
    }

    Result<bool> is_checked() override {
        return main_.call<bool>([this]() -> Result<bool> {
            if (!item_) {
                return std::unexpected(kLoopEndedText);
            }
            return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item_.get())) != FALSE;
        });
    }

    void close() { item_.reset(); }

  private:
    std::string id_;
    GObjectPtr<GtkWidget> item_;
    gulong activate_handler_;
    MainThread& main_;
};

Result<std::shared_ptr<TrayIndicator>> TrayIndicator::create(
    TrayIconSpec shape, const std::filesystem::path& icon_file, MainThread& main,
    std::function<void(const std::string& item_id)> on_menu_item) {
    auto tray = std::make_shared<TrayIndicator>(shape.id, main);
    tray->on_menu_item_ = std::move(on_menu_item);
    tray->on_icon_event_ = std::move(shape.on_icon_event);

    tray->menu_ = GObjectPtr<GtkWidget>::share(gtk_menu_new());
    auto on_activate = +[](GtkWidget* item, gpointer self) {
        auto& owner = *static_cast<TrayIndicator*>(self);
        // A copy, so the id stays valid even if the handler called below destroys the item and the
        // text it owns.
        const std::string id = item_id_of(item);
        if (id == kClickItemId) {
            if (owner.on_icon_event_) {
                // The activation is a single signal with no separate press and release, so one
                // event with the button up stands for the whole click.
                owner.on_icon_event_(TrayIconEvent{TrayIconEvent::Kind::Click, MouseButton::Left,
                                                   MouseButtonState::Up});
            }
            return;
        }
        if (owner.on_menu_item_) {
            owner.on_menu_item_(id);
        }
    };
    auto add_item = [&](const std::string& id, GtkWidget* item) -> gulong {
        // The item owns this duplicate of the id and g_free releases it with the item, so the
        // caller's string need not last.
        g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(id.c_str()), g_free);
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_.get()), item);
        return g_signal_connect(item, "activate", G_CALLBACK(on_activate), tray.get());
    };
    for (const auto& entry : shape.menu) {
        GtkWidget* item = nullptr;
        switch (entry.kind) {
            case MenuItemKind::Separator:
                item = gtk_separator_menu_item_new();
                // A separator gets no id and no handler. The continue skips the shared steps after
                // the switch, so it is shown here.
                gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_.get()), item);
                gtk_widget_show(item);
                continue;
            case MenuItemKind::Check: {
                item = gtk_check_menu_item_new_with_label(entry.text.c_str());
                // Set before add_item connects the handler, so an entry that starts out checked is
                // not reported as a click.
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
                const auto handler = add_item(entry.id, item);
                // emplace keeps the first entry for an id: with a duplicate, both items appear in
                // the menu, but check_item finds only the first.
                tray->check_items_.emplace(
                    entry.id, std::make_shared<CheckItem>(entry.id, item, handler, main));
                break;
            }
            case MenuItemKind::Normal:
                item = gtk_menu_item_new_with_label(entry.text.c_str());
                add_item(entry.id, item);
                break;
        }
        gtk_widget_set_sensitive(item, entry.enabled);
        gtk_widget_show(item);
    }
    GtkWidget* click_item = gtk_menu_item_new_with_label("");
    add_item(kClickItemId, click_item);  // never shown: only the icon's activation reaches it

    AppIndicator* indicator = app_indicator_new(shape.id.c_str(), icon_file.c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) {
        return std::unexpected("the tray icon could not be created");
    }
    tray->indicator_ = GObjectPtr<GObject>::adopt(G_OBJECT(indicator));
    app_indicator_set_title(indicator, shape.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(tray->menu_.get()));
    app_indicator_set_secondary_activate_target(indicator, click_item);
    // A new indicator is passive; making it active last means the icon appears with its title and
    // menu in place.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

TrayIndicator::~TrayIndicator() = default;

// Answers null for an unknown id and for entries that are not check items. The map is filled in
// create and keeps its entries after close, so a closed item is still found but reports an error
// when used.
std::shared_ptr<CheckMenuItem> TrayIndicator::check_item(const std::string& id) {
    const auto found = check_items_.find(id);
    return found == check_items_.end() ? nullptr : found->second;
}

// Empties the check items first so they let go of their widgets, hides the icon while the
// indicator still exists, then destroys the menu with its items and their handlers. A second call
// finds the pointers empty and changes nothing.
void TrayIndicator::close() {
    for (auto& [id, item] : check_items_) {
        item->close();
    }
    if (indicator_) {
        app_indicator_set_status(APP_INDICATOR(indicator_.get()), APP_INDICATOR_STATUS_PASSIVE);
    }
    indicator_.reset();
    if (menu_) {
        gtk_widget_destroy(menu_.get());
    }
    menu_.reset();
}

}  // namespace velmora::shell::gtk
