/*
 * Pins the text form of key shortcuts in both directions: parse_accelerator turns a spelling into
 * a value or an error text, and accelerator_text writes a value back in one canonical form. Two
 * tables hold accepted and refused spellings, and a last test takes each name from
 * accelerator_key_names through the parser and on to an X keysym.
 */
#include "shell/shortcuts/accelerator.h"

#include <gtest/gtest.h>

#include "shell/gtk/x11_key_grabber.h"

namespace velmora::shell::shortcuts {
namespace {

// Case, spaces around parts and the order of modifiers do not matter. ` shift + ctrl +d ` loses
// its spaces, gets Control put first and has `d` widened to KeyD; a repeated Control counts once.
TEST(AcceleratorTest, ParsesTheSpellingsPagesWrite) {
    struct Case {
        std::string_view text;
        std::string_view canonical;
    };
    const Case cases[] = {
        {"CommandOrControl+Shift+D", "Control+Shift+KeyD"},
        {" shift + ctrl +d ", "Control+Shift+KeyD"},
        {"CmdOrCtrl+Alt+F12", "Control+Alt+F12"},
        {"Control+Control+KeyQ", "Control+KeyQ"},
        {"Super+Space", "Super+Space"},
        {"Meta+Option+5", "Alt+Super+Digit5"},
        {"Alt+digit0", "Alt+Digit0"},
        {"Alt+Up", "Alt+ArrowUp"},
        {"ctrl+esc", "Control+Escape"},
        {"Ctrl+Return", "Control+Enter"},
        {"Ctrl+Num5", "Control+Numpad5"},
        {"Shift+NumpadAdd", "Shift+NumpadAdd"},
        {"Ctrl+,", "Control+Comma"},
        {"Ctrl+`", "Control+Backquote"},
        {"Ctrl+keya", "Control+KeyA"},
        {"F24", "F24"},
        {"MediaPlayPause", "MediaPlayPause"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_accelerator(c.text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(accelerator_text(*parsed), c.canonical);
    }
}

// Errors are compared whole and quote the text as written, spaces included. F24 is accepted above,
// so F0 and F25 mark both ends of the range. The plus sign separates parts: `Ctrl++` ends in an
// empty part instead of naming the plus key.
TEST(AcceleratorTest, RefusesTextsThatNameNoSingleKnownKey) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {"", "the shortcut `` is empty"},
        {"  ", "the shortcut `  ` is empty"},
        {"Ctrl+Shift", "the shortcut `Ctrl+Shift` names no key"},
        {"Ctrl+Foo", "unknown key name `Foo` in the shortcut `Ctrl+Foo`"},
        {"Ctrl+F25", "unknown key name `F25` in the shortcut `Ctrl+F25`"},
        {"Ctrl+F0", "unknown key name `F0` in the shortcut `Ctrl+F0`"},
        {"Ctrl+Č", "unknown key name `Č` in the shortcut `Ctrl+Č`"},
        {"Hyper+A", "unknown key name `Hyper` in the shortcut `Hyper+A`"},
        {"Ctrl++", "the shortcut `Ctrl++` has an empty part"},
        {"Ctrl+", "the shortcut `Ctrl+` has an empty part"},
        {"+A", "the shortcut `+A` has an empty part"},
        {"Ctrl+A+B", "the shortcut `Ctrl+A+B` names more than one key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_accelerator(c.text);
        ASSERT_FALSE(parsed.has_value()) << accelerator_text(*parsed);
        EXPECT_EQ(parsed.error(), c.error);
    }
}

// The parser and the X back-end keep separate key tables; a key one knows and the other does
// not would parse and then fail to grab.
TEST(AcceleratorTest, EveryKeyNameParsesBackAndHasAnXKeysym) {
    for (const auto name : accelerator_key_names()) {
        SCOPED_TRACE(name);
        const auto parsed = parse_accelerator("Ctrl+" + std::string(name));
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        // The listed names must be canonical ones, since an alias would come back as another name.
        EXPECT_EQ(parsed->key, name);
        const auto keysym = gtk::x_keysym_name(name);
        ASSERT_TRUE(keysym.has_value());
        // GDK's key names are X's keysym names.
        EXPECT_NE(gdk_keyval_from_name(std::string(*keysym).c_str()), GDK_KEY_VoidSymbol)
            << *keysym;
    }
    // The key, not the character: the shifted letter is grabbed as its key with Shift.
    EXPECT_EQ(gtk::x_keysym_name("KeyD"), "d");
    EXPECT_EQ(gtk::x_keysym_name("Digit7"), "7");
    EXPECT_EQ(gtk::x_keysym_name("NoSuchKey"), std::nullopt);
}

}  // namespace
}  // namespace velmora::shell::shortcuts
