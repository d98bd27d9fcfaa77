#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/main_thread.h"
#include "shell/tray.h"

namespace velmora::shell::gtk {

// The tray icon through AppIndicator (StatusNotifierItem): its icon file, tooltip as title,
// and a GTK menu whose item activations go to the shell's menu handlers. AppIndicator has no
// click of its own; its secondary activation (middle click) stands for a left click.
class TrayIndicator final : public TrayIcon {
  public:
    // Main thread only.
    static Result<std::shared_ptr<TrayIndicator>> create(
        TrayIconSpec shape, const std::filesystem::path& icon_file, MainThread& main,
        std::function<void(const std::string& item_id)> on_menu_item);
    TrayIndicator(std::string id, MainThread& main) : id_(std::move(id)), main_(main) {}
    ~TrayIndicator() override;

    const std::string& id() const override { return id_; }
    std::shared_ptr<CheckMenuItem> check_item(const std::string& id) override;

    // Main thread only.
    void close();

  private:
    class CheckItem;

    std::string id_;
    MainThread& main_;
    GObjectPtr<GObject> indicator_;
    GObjectPtr<GtkWidget> menu_;
    std::function<void(const std::string&)> on_menu_item_;
    std::function<void(const TrayIconEvent&)> on_icon_event_;
    std::map<std::string, std::shared_ptr<CheckItem>> check_items_;
};

}  // namespace velmora::shell::gtk
