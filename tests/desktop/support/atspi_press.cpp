// An accessibility client outside the program, as a screen reader is one: finds a button in an
// application's accessible tree by the text it is announced with and presses it through its
// Action interface.
//
//   velmora_atspi_press [--app NAME] --button TEXT [--timeout SECONDS]
//   velmora_atspi_press [--app NAME] --dump
//
// --app: only applications whose accessible name holds NAME (any case); all without it.
//
// --button: the first button (push or toggle) whose accessible name or description begins with
// TEXT; waits for it (the page may still be loading) until the timeout (default 30 s). Prints
// "pressed: <name> / <description>" and exits 0, else explains and exits 1.
// --dump: prints the application's tree (role, name, description, actions), to see what a
// client is offered.
#include <atspi/atspi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/linux/atspi/glib_handles.h"

namespace {

using velmora::platform::atspi::ErrorSlot;
using velmora::platform::atspi::GMemoryPtr;
using velmora::platform::atspi::GObjectPtr;

// A web page's tree is deep but not wide; the bound keeps a runaway tree from hanging a test.
constexpr int kNodeBudget = 20000;

std::string text_of(gchar* owned) {
    GMemoryPtr<gchar> held(owned);
    return held ? std::string(held.get()) : std::string();
}

std::string name_of(AtspiAccessible* node) {
    return text_of(atspi_accessible_get_name(node, nullptr));
}
std::string description_of(AtspiAccessible* node) {
    return text_of(atspi_accessible_get_description(node, nullptr));
}

bool is_button(AtspiAccessible* node) {
    const AtspiRole role = atspi_accessible_get_role(node, nullptr);
    return role == ATSPI_ROLE_PUSH_BUTTON || role == ATSPI_ROLE_TOGGLE_BUTTON;
}

std::string lower(std::string text) {
    for (auto& c : text) {
        c = static_cast<char>(g_ascii_tolower(c));
    }
    return text;
}

// Visits every node under `node` depth-first until `visit` answers true; false when the budget
// ran out or nothing matched.
bool walk(AtspiAccessible* node, int depth, int& budget,
          const std::function<bool(AtspiAccessible*, int)>& visit) {
    if (--budget < 0) {
        return false;
    }
    if (visit(node, depth)) {
        return true;
    }
    const gint count = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < count; ++i) {
        GObjectPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, nullptr));
        if (child && walk(child.get(), depth + 1, budget, visit)) {
            return true;
        }
    }
    return false;
}

// Calls `visit` with each application whose accessible name holds `app` (any case).
void for_each_application(const std::string& app,
                          const std::function<bool(AtspiAccessible*)>& visit) {
    GObjectPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) {
        return;
    }
    const gint count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (gint i = 0; i < count; ++i) {
        GObjectPtr<AtspiAccessible> application(
            atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (!application) {
            continue;
        }
        if (lower(name_of(application.get())).find(lower(app)) == std::string::npos) {
            continue;
        }
        if (visit(application.get())) {
            return;
        }
    }
}

std::string action_names(AtspiAccessible* node) {
    GObjectPtr<AtspiAction> action(atspi_accessible_get_action_iface(node));
    if (!action) {
        return "";
    }
    std::string names;
    const gint count = atspi_action_get_n_actions(action.get(), nullptr);
    for (gint i = 0; i < count; ++i) {
        names += (i ? "," : "") + text_of(atspi_action_get_action_name(action.get(), i, nullptr));
    }
    return names;
}

void dump(const std::string& app) {
    for_each_application(app, [](AtspiAccessible* application) {
        int budget = kNodeBudget;
        walk(application, 0, budget, [](AtspiAccessible* node, int depth) {
            std::printf("%*s%s '%s' desc='%s' actions=[%s]\n", depth * 2, "",
                        text_of(atspi_accessible_get_role_name(node, nullptr)).c_str(),
                        name_of(node).c_str(), description_of(node).c_str(),
                        action_names(node).c_str());
            return false;
        });
        return false;
    });
}

// The first button announced with a text that begins with `wanted`.
GObjectPtr<AtspiAccessible> find_button(const std::string& app, std::string_view wanted) {
    GObjectPtr<AtspiAccessible> found;
    for_each_application(app, [&](AtspiAccessible* application) {
        int budget = kNodeBudget;
        return walk(application, 0, budget, [&](AtspiAccessible* node, int) {
            if (!is_button(node)) {
                return false;
            }
            if (!name_of(node).starts_with(wanted) && !description_of(node).starts_with(wanted)) {
                return false;
            }
            found = velmora::platform::atspi::add_ref(node);
            return true;
        });
    });
    return found;
}

// The button's press: the action called "click" or "press", else its first one.
std::optional<std::string> press(AtspiAccessible* button) {
    GObjectPtr<AtspiAction> action(atspi_accessible_get_action_iface(button));
    if (!action) {
        return "the button offers no Action interface";
    }
    const gint count = atspi_action_get_n_actions(action.get(), nullptr);
    if (count <= 0) {
        return "the button offers no action";
    }
    gint chosen = 0;
    for (gint i = 0; i < count; ++i) {
        const auto name = lower(text_of(atspi_action_get_action_name(action.get(), i, nullptr)));
        if (name == "click" || name == "press") {
            chosen = i;
            break;
        }
    }
    ErrorSlot error;
    if (!atspi_action_do_action(action.get(), chosen, error.out())) {
        return "the action failed: " + error.message();
    }
    return std::nullopt;
}

int usage() {
    std::fprintf(stderr,
                 "usage: velmora_atspi_press [--app NAME] (--button TEXT [--timeout SECONDS] | "
                 "--dump)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string app;
    std::optional<std::string> button;
    bool dumping = false;
    int timeout_seconds = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool has_value = i + 1 < argc;
        if (argument == "--app" && has_value) {
            app = argv[++i];
        } else if (argument == "--button" && has_value) {
            button = argv[++i];
        } else if (argument == "--timeout" && has_value) {
            timeout_seconds = std::atoi(argv[++i]);
        } else if (argument == "--dump") {
            dumping = true;
        } else {
            return usage();
        }
    }
    if (!button && !dumping) {
        return usage();
    }
    if (atspi_init() > 1) {
        std::fprintf(stderr, "velmora_atspi_press: the accessibility bus cannot be reached\n");
        return 1;
    }
    if (dumping) {
        dump(app);
        return 0;
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    GObjectPtr<AtspiAccessible> found;
    while (!(found = find_button(app, *button)) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!found) {
        std::fprintf(stderr, "velmora_atspi_press: no button announced as '%s' in '%s'\n",
                     button->c_str(), app.c_str());
        return 1;
    }
    const std::string name = name_of(found.get());
    const std::string description = description_of(found.get());
    if (auto failed = press(found.get())) {
        std::fprintf(stderr, "velmora_atspi_press: '%s': %s\n", name.c_str(), failed->c_str());
        return 1;
    }
    std::printf("pressed: %s / %s\n", name.c_str(), description.c_str());
    return 0;
}
