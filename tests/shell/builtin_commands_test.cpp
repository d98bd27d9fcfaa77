/*
 * Sends bridge commands by name with JSON arguments on behalf of a named window, then checks the
 * answer and what reached the fake shell or the fake key grabber. BuiltinCommandsTest works
 * without a shortcut service; ShortcutCommandsTest adds a second BuiltinCommands that hands its
 * shortcut commands to GlobalShortcuts, which grabs keys through the fake and reports presses to a
 * callback. Both take their permissions from the application's own configuration, so a changed
 * grant shows up here.
 */
#include "shell/bridge/builtin_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_config.h"
#include "fakes/fake_key_grabber.h"
#include "fakes/fake_shell.h"

namespace velmora::shell::bridge {
namespace {

class BuiltinCommandsTest : public ::testing::Test {
  protected:
    // Arguments go in as raw JSON text, which lets a test send nesting too deep to be parsed. The
    // label must be one the fake shell knows, because the window found is dereferenced at once.
    CommandResult call(std::string_view window, std::string_view name,
                       std::string_view arguments = "{}") {
        return builtins_.call(name, arguments, *shell_.window(window));
    }

    fakes::FakeShell shell_;
    BuiltinCommands builtins_{app::build_app_context().permissions};
};

TEST_F(BuiltinCommandsTest, MovesAndHidesOnlyTheCallersOwnWindow) {
    // The journal is compared as a whole below, so earlier entries have to go first.
    shell_.clear_journal();
    // Success without a value is JSON null, not an empty answer.
    EXPECT_EQ(call("overlay", "plugin:window|set_position", R"({"x":862,"y":-5})"),
              CommandResult(json::Json(nullptr)));
    // The arguments name no window; the target follows from the caller, so the same command now
    // moves the settings window.
    EXPECT_EQ(call("settings", "plugin:window|set_position", R"({"x":1,"y":2})"),
              CommandResult(json::Json(nullptr)));
    EXPECT_EQ(call("overlay", "plugin:window|hide"), CommandResult(json::Json(nullptr)));
    EXPECT_EQ(shell_.journal(),
              (std::vector<std::string>{"overlay.set_position 862 -5", "settings.set_position 1 2",
                                        "overlay.hide"}));
}

TEST_F(BuiltinCommandsTest, RefusesByTheGrantTableBeforeAnythingHappens) {
    shell_.clear_journal();
    struct Case {
        std::string_view window;
        std::string_view name;
        std::string_view arguments;
        std::string_view error;
    };
    // Three kinds of refusal with their own texts: the window lacks the grant, the command is
    // granted but unknown to the shell, or a required key is missing.
    const Case cases[] = {
        {"help", "plugin:window|set_position", R"({"x":1,"y":2})",
         "Command plugin:window|set_position not allowed by ACL"},
        {"help", "plugin:event|listen", R"({"event":"update-progress"})",
         "Command plugin:event|listen not allowed by ACL"},
        {"recording-status", "plugin:window|hide", "{}",
         "Command plugin:window|hide not allowed by ACL"},
        {"overlay", "plugin:window|close", "{}", "Command plugin:window|close not allowed by ACL"},
        // Granted, but not a built-in this shell implements.
        {"overlay", "plugin:window|show", "{}",
         "Command plugin:window|show is not supported by this shell"},
        {"settings", "plugin:path|join", "{}",
         "Command plugin:path|join is not supported by this shell"},
        // Granted and implemented, with bad arguments.
        {"overlay", "plugin:window|set_position", R"({"y":2})",
         "command plugin:window|set_position missing required key x"},
        {"overlay", "plugin:event|listen", "{}",
         "command plugin:event|listen missing required key event"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " " + std::string(c.name));
        const auto result = call(c.window, c.name, c.arguments);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
    }
    // Not even the call with a `y` but no `x` may have touched its window.
    EXPECT_TRUE(shell_.journal().empty());
}

TEST_F(BuiltinCommandsTest, PassesAWindowFailureOn) {
    // The key has the form of a journal entry, window and action; the text given must come back
    // unchanged as the command's error.
    shell_.fail("overlay.hide", "window gone");
    const auto result = call("overlay", "plugin:window|hide");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "window gone");
}

TEST_F(BuiltinCommandsTest, ListenersBelongToTheirWindow) {
    const auto first = call("overlay", "plugin:event|listen", R"({"event":"overlay-toggle"})");
    const auto second = call("settings", "plugin:event|listen", R"({"event":"overlay-toggle"})");
    // This second listener of the overlay is what keeps the window listed after the first one is
    // ended below.
    const auto again = call("overlay", "plugin:event|listen", R"({"event":"overlay-toggle"})");
    ASSERT_TRUE(first && second && again);
    EXPECT_NE(*first, *second);
    // The overlay has two listeners but is listed once.
    EXPECT_EQ(builtins_.listening_windows("overlay-toggle"),
              (std::vector<std::string>{"overlay", "settings"}));
    EXPECT_TRUE(builtins_.listening_windows("device-change").empty());

    // Another window cannot end a listener it does not own; a wrong event name ends nothing.
    const auto overlay_id = first->get<std::uint64_t>();
    const auto args = [](std::string_view event, std::uint64_t id) {
        return json::compact(json::Json{{"event", event}, {"id", id}});
    };
    // Both this call and the next end nothing yet still succeed, so a mismatch is not reported to
    // the caller.
    EXPECT_TRUE(call("settings", "plugin:event|unlisten", args("overlay-toggle", overlay_id)));
    EXPECT_TRUE(call("overlay", "plugin:event|unlisten", args("device-change", overlay_id)));
    EXPECT_TRUE(call("overlay", "plugin:event|unlisten", args("overlay-toggle", overlay_id)));
    // After three calls one listener is gone and two remain, `second` and `again`. Which window
    // comes first is left open.
    EXPECT_THAT(builtins_.listening_windows("overlay-toggle"),
                ::testing::UnorderedElementsAre("overlay", "settings"));
    EXPECT_TRUE(call("overlay", "plugin:event|unlisten",
                     args("overlay-toggle", again->get<std::uint64_t>())));
    EXPECT_EQ(builtins_.listening_windows("overlay-toggle"),
              (std::vector<std::string>{"settings"}));
}

TEST_F(BuiltinCommandsTest, MenusWithCheckItemsAreKeptByTheirId) {
    const auto items = json::Json::parse(R"([
        {"id":"context_show_microphone","text":"Prikaži Mikrofon","kind":"check","checked":true},
        {"id":"settings","text":"Podešavanja","kind":"normal","checked":false}])");
    const auto made =
        call("overlay", "plugin:menu|new", json::compact(json::Json{{"items", items}}));
    ASSERT_TRUE(made.has_value()) << made.error();
    // The stored items equal the ones sent, key for key, non-ASCII text included.
    EXPECT_EQ(builtins_.menu_items(made->get<std::uint64_t>()), items);

    const auto bad =
        call("overlay", "plugin:menu|new", R"({"items":[{"id":"x","text":"y","kind":"radio"}]})");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(),
              "invalid args `items` for command `plugin:menu|new`: unknown menu item kind `radio`");
    EXPECT_FALSE(call("overlay", "plugin:menu|new", R"({"items":{}})").has_value());
}

TEST_F(BuiltinCommandsTest, HostileMenuItemsAreRefusedAsTheCallsError) {
    // 100,000 nested lists have to end in an error answer rather than use up the stack.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    struct Case {
        const char* name;
        std::string items;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {"kind_number", R"([{"id":"a","text":"b","kind":5}])",
         R"(menu item `kind` must be "normal" or "check", not 5)"},
        {"kind_object", R"([{"id":"a","text":"b","kind":{"x":[]}}])",
         R"(menu item `kind` must be "normal" or "check", not {"x":[]})"},
        {"kind_null_is_normal", R"([{"id":"a","text":"b","kind":null}])", ""},
        {"id_number", R"([{"id":1,"text":"b"}])", "every menu item needs a text `id` and `text`"},
        {"item_not_object", R"([null])", "every menu item needs a text `id` and `text`"},
        {"deep_items", deep, "recursion limit exceeded"},
        {"deep_inside_an_item", R"([{"id":"a","text":"b","x":)" + deep + "}]",
         "recursion limit exceeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is joined by hand, so the command's own parsing is the first to meet the
        // nesting.
        const auto made = call("overlay", "plugin:menu|new", R"({"items":)" + c.items + "}");
        if (c.error.empty()) {
            EXPECT_TRUE(made.has_value()) << made.error();
        } else {
            ASSERT_FALSE(made.has_value());
            EXPECT_EQ(made.error(),
                      "invalid args `items` for command `plugin:menu|new`: " + c.error);
        }
    }
}

// The global-shortcut service behind the bridge, with the key grabs of a double.
class ShortcutCommandsTest : public BuiltinCommandsTest {
  protected:
    // These four depend on each other in this order: the service uses the grabber, its callback
    // fills `delivered_`, and the commands point to the service. Members are destroyed in reverse,
    // so each goes before what it uses.
    fakes::FakeKeyGrabber grabber_;
    std::vector<std::pair<std::string, json::Json>> delivered_;
    shortcuts::GlobalShortcuts shortcuts_{
        grabber_, [this](const std::string& label, const json::Json& payload) {
            delivered_.emplace_back(label, payload);
        }};
    BuiltinCommands with_shortcuts_{app::build_app_context().permissions, &shortcuts_};

    // Adds the plugin prefix and writes the arguments out as text, then calls the instance that
    // has the service.
    CommandResult shortcut(std::string_view window, std::string_view command,
                           const json::Json& args = json::Json::object()) {
        return with_shortcuts_.call("plugin:global-shortcut|" + std::string(command),
                                    json::compact(args), *shell_.window(window));
    }
};

TEST_F(ShortcutCommandsTest, RegisterDeliversPressesToTheCallerUntilUnregistered) {
    const json::Json none(nullptr);
    EXPECT_EQ(shortcut("settings", "is_registered", {{"shortcut", "CommandOrControl+Shift+D"}}),
              CommandResult(false));
    EXPECT_EQ(
        shortcut("settings", "register", {{"shortcuts", {"CommandOrControl+Shift+D", "Alt+F5"}}}),
        CommandResult(none));
    // Another window and another spelling still find the shortcut: the check goes by the canonical
    // key, Control+Shift+KeyD, and not by who registered it.
    EXPECT_EQ(shortcut("overlay", "is_registered", {{"shortcut", "ctrl+shift+d"}}),
              CommandResult(true));

    // The press arrives under the canonical name but is reported in the spelling used at
    // registration, and to the settings window alone, though the overlay had asked about it too.
    grabber_.send("Control+Shift+KeyD", shortcuts::KeyState::Pressed);
    ASSERT_EQ(delivered_.size(), 1U);
    EXPECT_EQ(delivered_[0].first, "settings");
    EXPECT_EQ(
        delivered_[0].second,
        (json::Json{{"shortcut", "CommandOrControl+Shift+D"}, {"id", 1}, {"state", "Pressed"}}));

    // Unlike an event listener, a shortcut can be ended by a window that did not register it, and
    // by a third spelling.
    EXPECT_EQ(shortcut("overlay", "unregister", {{"shortcuts", {"Ctrl+Shift+D"}}}),
              CommandResult(none));
    EXPECT_EQ(grabber_.grabbed(), (std::vector<std::string>{"Alt+F5"}));
    EXPECT_EQ(shortcut("settings", "unregister_all"), CommandResult(none));
    EXPECT_TRUE(grabber_.grabbed().empty());
}

TEST_F(ShortcutCommandsTest, AnswersFaultsWithTheirTexts) {
    // The fake refuses this one combination; its reason ends up after the colon in the service's
    // error.
    grabber_.refuse("Control+Alt+KeyK", "another program holds this key combination");
    // Held during the whole test: the `Control+Digit1` row collides with it from another window
    // and in another spelling.
    ASSERT_TRUE(shortcut("overlay", "register", {{"shortcuts", {"Ctrl+1"}}}));
    struct Case {
        std::string_view window;
        std::string_view command;
        json::Json args;
        std::string_view error;
    };
    const Case cases[] = {
        {"help",
         "register",
         {{"shortcuts", {"Ctrl+2"}}},
         "Command plugin:global-shortcut|register not allowed by ACL"},
        {"recording-status", "unregister_all", json::Json::object(),
         "Command plugin:global-shortcut|unregister_all not allowed by ACL"},
        {"overlay", "register", json::Json::object(),
         "command plugin:global-shortcut|register missing required key shortcuts"},
        {"overlay", "is_registered", json::Json::object(),
         "command plugin:global-shortcut|is_registered missing required key shortcut"},
        {"overlay",
         "register",
         {{"shortcuts", {"Ctrl+Foo"}}},
         "unknown key name `Foo` in the shortcut `Ctrl+Foo`"},
        {"settings",
         "register",
         {{"shortcuts", {"Control+Digit1"}}},
         "the shortcut `Control+Digit1` is already registered"},
        {"overlay",
         "register",
         {{"shortcuts", {"Ctrl+Alt+K"}}},
         "the shortcut `Ctrl+Alt+K` cannot be registered: another program holds this key "
         "combination"},
        {"overlay",
         "unregister",
         {{"shortcuts", {"Ctrl+Shift"}}},
         "the shortcut `Ctrl+Shift` names no key"},
        {"overlay", "is_registered", {{"shortcut", ""}}, "the shortcut `` is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " " + std::string(c.command) + " " +
                     json::compact(c.args));
        const auto result = shortcut(c.window, c.command, c.args);
        ASSERT_FALSE(result.has_value()) << *result;
        EXPECT_EQ(result.error(), c.error);
    }
    // A list that is not a list of texts is refused by its argument shape.
    const auto not_a_list = shortcut("overlay", "register", {{"shortcuts", "Ctrl+2"}});
    ASSERT_FALSE(not_a_list.has_value());
    // Only the start is pinned; the words after the colon may change.
    EXPECT_TRUE(not_a_list.error().starts_with(
        "invalid args `shortcuts` for command `plugin:global-shortcut|register`: "))
        << not_a_list.error();
    // None of the refused calls may leave a grab behind, so only the one from the start is held.
    EXPECT_EQ(grabber_.grabbed(), (std::vector<std::string>{"Control+Digit1"}));
}

TEST_F(ShortcutCommandsTest, AShellWithoutTheServiceRefusesThemAsUnsupported) {
    // `call` uses the instance without a service. The arguments are valid and the overlay has the
    // grant, so the missing service is the only reason left to refuse.
    const auto result =
        call("overlay", "plugin:global-shortcut|register", R"({"shortcuts":["Ctrl+Shift+D"]})");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "Command plugin:global-shortcut|register is not supported by this shell");
    EXPECT_TRUE(grabber_.journal().empty());
}

}  // namespace
}  // namespace velmora::shell::bridge
