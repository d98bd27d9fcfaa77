#include "shell/bridge/builtin_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_config.h"
#include "fakes/fake_shell.h"

namespace velmora::shell::bridge {
namespace {

class BuiltinCommandsTest : public ::testing::Test {
  protected:
    CommandResult call(std::string_view window, std::string_view name,
                       std::string_view arguments = "{}") {
        return builtins_.call(name, arguments, *shell_.window(window));
    }

    fakes::FakeShell shell_;
    BuiltinCommands builtins_{app::build_app_context().permissions};
};

TEST_F(BuiltinCommandsTest, MovesAndHidesOnlyTheCallersOwnWindow) {
    shell_.clear_journal();
    EXPECT_EQ(call("overlay", "plugin:window|set_position", R"({"x":862,"y":-5})"),
              CommandResult(json::Json(nullptr)));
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
    EXPECT_TRUE(shell_.journal().empty());
}

TEST_F(BuiltinCommandsTest, PassesAWindowFailureOn) {
    shell_.fail("overlay.hide", "window gone");
    const auto result = call("overlay", "plugin:window|hide");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "window gone");
}

TEST_F(BuiltinCommandsTest, ListenersBelongToTheirWindow) {
    const auto first = call("overlay", "plugin:event|listen", R"({"event":"overlay-toggle"})");
    const auto second = call("settings", "plugin:event|listen", R"({"event":"overlay-toggle"})");
    const auto again = call("overlay", "plugin:event|listen", R"({"event":"overlay-toggle"})");
    ASSERT_TRUE(first && second && again);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(builtins_.listening_windows("overlay-toggle"),
              (std::vector<std::string>{"overlay", "settings"}));
    EXPECT_TRUE(builtins_.listening_windows("device-change").empty());

    // Another window cannot end a listener it does not own; a wrong event name ends nothing.
    const auto overlay_id = first->get<std::uint64_t>();
    const auto args = [](std::string_view event, std::uint64_t id) {
        return json::compact(json::Json{{"event", event}, {"id", id}});
    };
    EXPECT_TRUE(call("settings", "plugin:event|unlisten", args("overlay-toggle", overlay_id)));
    EXPECT_TRUE(call("overlay", "plugin:event|unlisten", args("device-change", overlay_id)));
    EXPECT_TRUE(call("overlay", "plugin:event|unlisten", args("overlay-toggle", overlay_id)));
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
    EXPECT_EQ(builtins_.menu_items(made->get<std::uint64_t>()), items);

    const auto bad =
        call("overlay", "plugin:menu|new", R"({"items":[{"id":"x","text":"y","kind":"radio"}]})");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(),
              "invalid args `items` for command `plugin:menu|new`: unknown menu item kind `radio`");
    EXPECT_FALSE(call("overlay", "plugin:menu|new", R"({"items":{}})").has_value());
}

}  // namespace
}  // namespace velmora::shell::bridge
