// Letters the keyboard layout lacks, typed through spare key codes of the session's X server.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "platform/linux/atspi/x11_unicode_keys.h"

// Xlib last: its macros (None, Status, Bool) clash with names in the headers above.
#include <X11/Xlib.h>

namespace velmora::platform::atspi {
namespace {

struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

struct XFreeDeleter {
    void operator()(void* data) const { XFree(data); }
};

// Unicode keysyms, as the keys object maps them.
constexpr KeySym unicode_keysym(char32_t character) {
    return 0x01000000 | static_cast<KeySym>(character);
}

// The server's keymap read through a connection of the test's own.
class Keymap {
  public:
    Keymap() : display_(XOpenDisplay(nullptr)) {}

    bool connected() const { return display_ != nullptr; }

    // Every key code's symbols in its first two columns (without and with Shift).
    std::vector<std::pair<KeySym, KeySym>> keys() const {
        int first = 0;
        int last = 0;
        XDisplayKeycodes(display_.get(), &first, &last);
        int per_code = 0;
        std::unique_ptr<KeySym, XFreeDeleter> symbols(XGetKeyboardMapping(
            display_.get(), static_cast<KeyCode>(first), last - first + 1, &per_code));
        std::vector<std::pair<KeySym, KeySym>> keys;
        for (int code = 0; code <= last - first; ++code) {
            const KeySym* row = symbols.get() + code * per_code;
            keys.emplace_back(row[0], per_code > 1 ? row[1] : NoSymbol);
        }
        return keys;
    }

    // Key codes that give the symbol, with and without Shift alike.
    int codes_holding(KeySym symbol) const {
        int count = 0;
        for (const auto& [unshifted, shifted] : keys()) {
            count += unshifted == symbol && shifted == symbol ? 1 : 0;
        }
        return count;
    }

    // Key codes that give the symbol in either column, however.
    int codes_mentioning(KeySym symbol) const {
        int count = 0;
        for (const auto& [unshifted, shifted] : keys()) {
            count += unshifted == symbol || shifted == symbol ? 1 : 0;
        }
        return count;
    }

  private:
    std::unique_ptr<Display, DisplayClose> display_;
};

class X11UnicodeKeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(keymap.connected());
        keys = X11UnicodeKeys::open();
        ASSERT_NE(keys, nullptr);
    }

    Keymap keymap;
    std::unique_ptr<X11UnicodeKeys> keys;
};

// The pool's letters are mapped [K, K]: an upper-case letter typed without Shift stays upper
// case, where [K] alone would be read as its lower/upper pair.
TEST_F(X11UnicodeKeysTest, LettersAreMappedTheSameWithAndWithoutShift) {
    // Mapped when the keys open: the letters of the notes.
    for (const char32_t letter : {U'č', U'Č', U'ž', U'Ž', U'đ', U'Đ'}) {
        EXPECT_EQ(keymap.codes_holding(unicode_keysym(letter)), 1) << static_cast<unsigned>(letter);
    }
    // Mapped when typed.
    for (const char32_t letter : {U'Ω', U'ω', U'Ä'}) {
        ASSERT_TRUE(keys->type(letter));
        const KeySym symbol = letter < 0x100 ? static_cast<KeySym>(letter) : unicode_keysym(letter);
        EXPECT_EQ(keymap.codes_holding(symbol), 1) << static_cast<unsigned>(letter);
    }
}

// A letter typed stays on its key code while the letters after it are typed: a program that
// reads the keymap late still finds it there.
TEST_F(X11UnicodeKeysTest, LettersTypedInARowKeepTheirKeyCodes) {
    const std::vector<char32_t> letters = {U'α', U'β', U'γ', U'δ', U'ε', U'ζ', U'η', U'θ'};
    for (const char32_t letter : letters) {
        ASSERT_TRUE(keys->type(letter));
    }
    // Typed again: still there, so no key code is taken twice.
    ASSERT_TRUE(keys->type(U'α'));
    for (const char32_t letter : letters) {
        EXPECT_EQ(keymap.codes_holding(unicode_keysym(letter)), 1) << static_cast<unsigned>(letter);
    }
    EXPECT_EQ(keymap.codes_holding(unicode_keysym(U'č')), 1);
}

// The layout's own characters take their own keys (with Shift where needed) and change no key
// code's mapping.
TEST_F(X11UnicodeKeysTest, CharactersOfTheLayoutLeaveTheKeymapAsItWas) {
    const auto before = keymap.keys();
    for (const char32_t character : {U'a', U'A', U'7', U'&', U'/', U'"'}) {
        ASSERT_TRUE(keys->type(character)) << static_cast<unsigned>(character);
    }
    EXPECT_EQ(keymap.keys(), before);
}

// The spare key codes carry nothing again once the keys object ends, so a later one finds
// them spare.
TEST(X11UnicodeKeysLifetime, SpareKeyCodesAreEmptyAgainAfterTheKeysEnd) {
    Keymap keymap;
    ASSERT_TRUE(keymap.connected());
    const auto before = keymap.keys();
    {
        auto keys = X11UnicodeKeys::open();
        ASSERT_NE(keys, nullptr);
        ASSERT_TRUE(keys->type(U'Ψ'));
        ASSERT_NE(keymap.keys(), before);
    }
    EXPECT_EQ(keymap.codes_mentioning(unicode_keysym(U'Ψ')), 0);
    EXPECT_EQ(keymap.codes_mentioning(unicode_keysym(U'č')), 0);
    EXPECT_EQ(keymap.keys(), before);
    EXPECT_NE(X11UnicodeKeys::open(), nullptr);
}

}  // namespace
}  // namespace velmora::platform::atspi
