/*
 * Drives GlobalShortcuts through a fake key grabber, so no real keys are taken. A window registers
 * shortcut texts, each is turned into one standard spelling and grabbed under it, and a key sent
 * through the grabber comes back by way of the delivery callback into delivered_. Tests then
 * compare what was delivered, what is still grabbed and the grabber's journal of calls. The
 * fixture is built anew for each test, so registration numbers start at 1 each time.
 */
#include "shell/shortcuts/global_shortcuts.h"

#include <gtest/gtest.h>

#include <optional>

#include "fakes/fake_key_grabber.h"

namespace velmora::shell::shortcuts {
namespace {

struct Delivered {
    std::string label;
    json::Json payload;
    // Lets a whole vector of deliveries be compared in one EXPECT_EQ, order included.
    bool operator==(const Delivered&) const = default;
};

class GlobalShortcutsTest : public ::testing::Test {
  protected:
    // Builds the delivery a test expects. The shortcut is the text the window registered, not the
    // standard spelling the grabber sees, and the id is the number of that registration.
    Delivered press(std::string label, std::string shortcut, std::uint64_t id,
                    std::string state = "Pressed") {
        return {std::move(label),
                json::Json{{"shortcut", std::move(shortcut)}, {"id", id}, {"state", state}}};
    }

    // Declared before shortcuts_, because members are destroyed in reverse order and shortcuts_
    // still needs the grabber to let go of its keys when it ends.
    fakes::FakeKeyGrabber grabber_;
    std::vector<Delivered> delivered_;
    // Held in an optional so that a test can destroy it early with reset() and then look at the
    // grabber, which lives on.
    std::optional<GlobalShortcuts> shortcuts_{
        std::in_place, grabber_, [this](const std::string& label, const json::Json& payload) {
            delivered_.push_back({label, payload});
        }};
};

TEST_F(GlobalShortcutsTest, StartsEmptyAndLeavesNothingGrabbedWhenDestroyed) {
    EXPECT_TRUE(grabber_.grabbed().empty());
    EXPECT_TRUE(grabber_.has_handler());
    ASSERT_TRUE(shortcuts_->register_shortcuts("overlay", {"Ctrl+Shift+D", "Alt+F5"}));
    shortcuts_.reset();
    EXPECT_TRUE(grabber_.grabbed().empty());
    EXPECT_FALSE(grabber_.has_handler());
}

TEST_F(GlobalShortcutsTest, DeliversOnePressAndOneReleaseToTheRegisteringWindow) {
    ASSERT_TRUE(shortcuts_->register_shortcuts("settings", {"CommandOrControl+Shift+D"}));
    ASSERT_TRUE(shortcuts_->register_shortcuts("overlay", {"Alt+F5"}));
    // CommandOrControl becomes Control here and D becomes KeyD. The list is not in order of
    // registration: Alt+F5 was registered second and stands first.
    EXPECT_EQ(grabber_.grabbed(), (std::vector<std::string>{"Alt+F5", "Control+Shift+KeyD"}));

    grabber_.send("Control+Shift+KeyD", KeyState::Pressed);
    // A held key repeats its press.
    grabber_.send("Control+Shift+KeyD", KeyState::Pressed);
    // The first release ends the press; the second has no press before it and is dropped.
    grabber_.send("Control+Shift+KeyD", KeyState::Released);
    grabber_.send("Control+Shift+KeyD", KeyState::Released);
    grabber_.send("Alt+F5", KeyState::Pressed);
    // Not registered: nobody hears it.
    grabber_.send("Control+KeyD", KeyState::Pressed);
    // Six keys sent give three deliveries. Ids follow the order of registration, 1 for the
    // settings window and 2 for the overlay, and the release carries the same id as its press.
    EXPECT_EQ(delivered_,
              (std::vector<Delivered>{press("settings", "CommandOrControl+Shift+D", 1),
                                      press("settings", "CommandOrControl+Shift+D", 1, "Released"),
                                      press("overlay", "Alt+F5", 2)}));

    // Ended while held: its release goes nowhere, and nor do later presses.
    delivered_.clear();
    ASSERT_TRUE(shortcuts_->unregister({"alt+f5"}));
    grabber_.send("Alt+F5", KeyState::Released);
    grabber_.send("Alt+F5", KeyState::Pressed);
    EXPECT_TRUE(delivered_.empty());
}

TEST_F(GlobalShortcutsTest, TwoSpellingsOfOneCombinationAreOneShortcut) {
    ASSERT_TRUE(shortcuts_->register_shortcuts("overlay", {"CommandOrControl+Shift+D"}));
    // Neither the order of the modifiers nor upper and lower case matters, and ctrl matches
    // CommandOrControl.
    EXPECT_EQ(shortcuts_->is_registered("shift+ctrl+d"), Result<bool>(true));
    EXPECT_EQ(shortcuts_->is_registered("Ctrl+D"), Result<bool>(false));
    // A text that cannot be parsed is an error, not a plain false, so a caller can tell a misspelt
    // shortcut from a free one.
    EXPECT_EQ(shortcuts_->is_registered("Ctrl+Nope"),
              Result<bool>(std::unexpected("unknown key name `Nope` in the shortcut `Ctrl+Nope`")));

    // Another window, another spelling: still the same combination.
    EXPECT_EQ(
        shortcuts_->register_shortcuts("settings", {"Control+Shift+KeyD"}),
        Result<void>(std::unexpected("the shortcut `Control+Shift+KeyD` is already registered")));
    // Any window may end it, by any spelling.
    ASSERT_TRUE(shortcuts_->unregister({"Ctrl+Shift+D"}));
    EXPECT_EQ(shortcuts_->is_registered("CommandOrControl+Shift+D"), Result<bool>(false));
    // One grab and one ungrab: the second registration was turned down before it reached the
    // grabber.
    EXPECT_EQ(grabber_.journal(),
              (std::vector<std::string>{"grab Control+Shift+KeyD", "ungrab Control+Shift+KeyD"}));
}

TEST_F(GlobalShortcutsTest, ARefusedListRegistersNothing) {
    grabber_.refuse("Control+KeyB", "another program holds this key combination");
    ASSERT_TRUE(shortcuts_->register_shortcuts("overlay", {"Ctrl+Z"}));
    grabber_.clear_journal();
    struct Case {
        std::vector<std::string> texts;
        std::string error;
        // The calls the grabber should see for this list; empty means it was refused before the
        // first grab.
        std::vector<std::string> journal;
    };
    // The first three lists fail on a bad key name, on a repeat within the list and on a shortcut
    // already held, all before grabbing. In the last, Ctrl+A is grabbed, Ctrl+B is refused, Ctrl+A
    // is given back and Ctrl+C is never tried.
    const Case cases[] = {
        {{"Ctrl+A", "Ctrl+Foo"}, "unknown key name `Foo` in the shortcut `Ctrl+Foo`", {}},
        {{"Ctrl+A", "control+a"}, "the shortcut `control+a` is already registered", {}},
        {{"Ctrl+A", "Ctrl+Z"}, "the shortcut `Ctrl+Z` is already registered", {}},
        {{"Ctrl+A", "Ctrl+B", "Ctrl+C"},
         "the shortcut `Ctrl+B` cannot be registered: another program holds this key combination",
         {"grab Control+KeyA", "refused Control+KeyB", "ungrab Control+KeyA"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        grabber_.clear_journal();
        EXPECT_EQ(shortcuts_->register_shortcuts("overlay", c.texts),
                  Result<void>(std::unexpected(c.error)));
        EXPECT_EQ(grabber_.journal(), c.journal);
        // Ctrl+Z was registered before the loop and must outlive each refused list, so undoing may
        // touch only what the same call grabbed.
        EXPECT_EQ(grabber_.grabbed(), (std::vector<std::string>{"Control+KeyZ"}));
        EXPECT_EQ(shortcuts_->is_registered("Ctrl+A"), Result<bool>(false));
    }
    // The refused combination is free to try again once the other program lets go.
    EXPECT_TRUE(shortcuts_->register_shortcuts("overlay", {"Ctrl+A", "Ctrl+C"}));
}

TEST_F(GlobalShortcutsTest, UnregisterEndsOnlyWhatIsNamedAndAllEndsEverything) {
    ASSERT_TRUE(shortcuts_->register_shortcuts("overlay", {"Ctrl+1", "Ctrl+2", "Ctrl+3"}));
    // A text that does not parse ends nothing, not even the good ones before it.
    EXPECT_EQ(shortcuts_->unregister({"Ctrl+1", "Ctrl+"}),
              Result<void>(std::unexpected("the shortcut `Ctrl+` has an empty part")));
    // All three are still held, so the whole list is parsed before the first one is ended.
    EXPECT_EQ(grabber_.grabbed().size(), 3U);
    // One that is not registered is already gone.
    EXPECT_TRUE(shortcuts_->unregister({"Ctrl+1", "Ctrl+9"}));
    EXPECT_EQ(grabber_.grabbed(), (std::vector<std::string>{"Control+Digit2", "Control+Digit3"}));
    shortcuts_->unregister_all();
    EXPECT_TRUE(grabber_.grabbed().empty());
    grabber_.send("Control+Digit2", KeyState::Pressed);
    EXPECT_TRUE(delivered_.empty());
    // Numbers are not reused: a page never mistakes a new registration for an old one.
    ASSERT_TRUE(shortcuts_->register_shortcuts("overlay", {"Ctrl+2"}));
    grabber_.send("Control+Digit2", KeyState::Pressed);
    // The first three registrations took 1, 2 and 3, so Ctrl+2 comes back as 4 although its old
    // number was 2.
    EXPECT_EQ(delivered_, (std::vector<Delivered>{press("overlay", "Ctrl+2", 4)}));
}

}  // namespace
}  // namespace velmora::shell::shortcuts
