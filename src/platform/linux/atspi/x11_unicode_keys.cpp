#include "platform/linux/atspi/x11_unicode_keys.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Xlib last: its macros (None, Status, Bool) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace velmora::platform::atspi {
namespace {

// Room for the letters mapped up front and for a run of others, each of which then stays mapped
// while later ones take the least recently used key codes.
constexpr std::size_t kWantedSpareCodes = 20;
constexpr std::size_t kFewestSpareCodes = 8;

// The letters of Serbian Latin script beyond ASCII, mapped when the keyboard opens. Chromium
// takes up a keymap change some time after it, reading key events meanwhile with the keymap it
// had (a key mapped to nothing is dropped), so a letter mapped just before it is typed can
// arrive lost or as the key code's earlier letter; mapped early, these are in its keymap long
// before the first note is typed.
constexpr std::array<char32_t, 10> kLettersMappedUpFront = {U'č', U'ć', U'đ', U'š', U'ž',
                                                            U'Č', U'Ć', U'Đ', U'Š', U'Ž'};

// For a letter outside those: time for programs to take up the changed keymap before the key
// is pressed.
constexpr auto kRemapPause = std::chrono::milliseconds(100);

struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

struct XFreeDeleter {
    void operator()(void* data) const { XFree(data); }
};

struct ModifierMapFree {
    void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};

// The key codes of the modifiers that change what a key types: Shift, Control and Mod1-Mod5,
// without Lock and without the modifier Num Lock sets.
std::vector<unsigned> modifier_codes(Display* display) {
    std::unique_ptr<XModifierKeymap, ModifierMapFree> map(XGetModifierMapping(display));
    if (!map) {
        return {};
    }
    const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    std::vector<unsigned> codes;
    const int per = map->max_keypermod;
    for (int modifier = 0; modifier < 8; ++modifier) {
        const KeyCode* row = map->modifiermap + modifier * per;
        const bool num_lock_row = num_lock != 0 && std::find(row, row + per, num_lock) != row + per;
        if (modifier == LockMapIndex || num_lock_row) {
            continue;
        }
        for (int i = 0; i < per; ++i) {
            if (row[i] != 0) {
                codes.push_back(row[i]);
            }
        }
    }
    return codes;
}

// Those of `codes` down now, on any keyboard.
std::vector<unsigned> codes_down(Display* display, const std::vector<unsigned>& codes) {
    std::array<char, 32> down{};
    XQueryKeymap(display, down.data());
    std::vector<unsigned> held;
    for (const unsigned code : codes) {
        if ((down[code / 8] & (1 << (code % 8))) != 0) {
            held.push_back(code);
        }
    }
    return held;
}

// The server's keymap as it is now: another client (the registry daemon, a layout switch) may
// have changed it since the last character.
struct Keymap {
    std::unique_ptr<KeySym, XFreeDeleter> symbols;
    int first_code = 0;
    int per_code = 0;

    KeySym at(unsigned code, int column) const {
        if (column >= per_code) {
            return NoSymbol;
        }
        return symbols.get()[(static_cast<int>(code) - first_code) * per_code + column];
    }
};

// The symbols a key gives without and with Shift in its first group. X reads a lone
// alphabetic keysym as its lower/upper pair.
std::pair<KeySym, KeySym> unshifted_and_shifted(const Keymap& keymap, unsigned code) {
    const KeySym first = keymap.at(code, 0);
    const KeySym second = keymap.at(code, 1);
    if (second != NoSymbol) {
        return {first, second};
    }
    KeySym lower = NoSymbol;
    KeySym upper = NoSymbol;
    XConvertCase(first, &lower, &upper);
    if (lower != upper) {
        return {lower, upper};
    }
    return {first, first};
}

// Latin-1 characters have their code point as keysym; every other one its Unicode keysym.
KeySym keysym_for(char32_t character) {
    const auto code_point = static_cast<KeySym>(character);
    if ((code_point >= 0x20 && code_point <= 0x7e) || (code_point >= 0xa0 && code_point <= 0xff)) {
        return code_point;
    }
    return 0x01000000 | code_point;
}

}  // namespace

struct X11UnicodeKeys::State {
    std::unique_ptr<Display, DisplayClose> display;
    int min_code = 0;
    int max_code = 0;
    unsigned shift_code = 0;
    // Read once: the modifier keys stay the same while a note is typed.
    std::vector<unsigned> modifier_codes;
    // Key codes with no keysyms in the layout, and when each was last typed.
    std::vector<unsigned> spare_codes;
    std::vector<std::uint64_t> last_typed;
    std::uint64_t typed_count = 0;
    std::mutex mutex;

    std::optional<Keymap> keymap() const {
        Keymap keymap;
        keymap.first_code = min_code;
        keymap.symbols.reset(XGetKeyboardMapping(display.get(), static_cast<KeyCode>(min_code),
                                                 max_code - min_code + 1, &keymap.per_code));
        if (!keymap.symbols || keymap.per_code <= 0) {
            return std::nullopt;
        }
        return keymap;
    }

    bool is_spare(unsigned code) const {
        return std::ranges::find(spare_codes, code) != spare_codes.end();
    }

    // [K, K]: a lone letter would be read as a lower/upper pair, and an upper-case letter
    // typed without Shift would arrive in lower case.
    void map(unsigned code, KeySym symbol) const {
        std::array<KeySym, 2> symbols = {symbol, symbol};
        XChangeKeyboardMapping(display.get(), static_cast<int>(code), 2, symbols.data(), 1);
    }

    static bool holds(const Keymap& keymap, unsigned code, KeySym symbol) {
        return keymap.at(code, 0) == symbol && keymap.at(code, 1) == symbol;
    }

    bool fake_key(unsigned code, bool down) const {
        return XTestFakeKeyEvent(display.get(), code, down ? True : False, CurrentTime) != 0;
    }

    // The spare key code that holds the symbol, or else the one typed longest ago, mapped to it.
    unsigned spare_code_for(const Keymap& keymap, KeySym symbol) {
        std::size_t chosen = 0;
        bool held = false;
        for (std::size_t i = 0; i < spare_codes.size() && !held; ++i) {
            held = holds(keymap, spare_codes[i], symbol);
            if (held || last_typed[i] < last_typed[chosen]) {
                chosen = i;
            }
        }
        last_typed[chosen] = ++typed_count;
        const unsigned code = spare_codes[chosen];
        if (!held) {
            map(code, symbol);
            settle();
            std::this_thread::sleep_for(kRemapPause);
        }
        return code;
    }

    // Waits until the server has the events, and drops the mapping notices this connection
    // receives but has no use for.
    void settle() const {
        XSync(display.get(), False);
        while (XPending(display.get()) > 0) {
            XEvent event;
            XNextEvent(display.get(), &event);
        }
    }
};

X11UnicodeKeys::X11UnicodeKeys(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<X11UnicodeKeys> X11UnicodeKeys::open() {
    auto state = std::make_unique<State>();
    state->display.reset(XOpenDisplay(nullptr));
    if (!state->display) {
        return nullptr;
    }
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(state->display.get(), &event_base, &error_base, &major, &minor)) {
        return nullptr;
    }
    XDisplayKeycodes(state->display.get(), &state->min_code, &state->max_code);
    state->shift_code = XKeysymToKeycode(state->display.get(), XK_Shift_L);
    state->modifier_codes = modifier_codes(state->display.get());
    const auto keymap = state->keymap();
    if (!keymap) {
        return nullptr;
    }
    // From the top: the low key codes are the ones a keyboard actually has.
    for (int code = state->max_code;
         code >= state->min_code && state->spare_codes.size() < kWantedSpareCodes; --code) {
        bool empty = true;
        for (int column = 0; column < keymap->per_code && empty; ++column) {
            empty = keymap->at(static_cast<unsigned>(code), column) == NoSymbol;
        }
        if (empty) {
            state->spare_codes.push_back(static_cast<unsigned>(code));
        }
    }
    if (state->spare_codes.size() < kFewestSpareCodes) {
        return nullptr;
    }
    state->last_typed.assign(state->spare_codes.size(), 0);
    // Counted as typed, so that other letters take the codes still unused first.
    for (std::size_t i = 0; i < kLettersMappedUpFront.size() && i < state->spare_codes.size();
         ++i) {
        state->map(state->spare_codes[i], keysym_for(kLettersMappedUpFront[i]));
        state->last_typed[i] = ++state->typed_count;
    }
    state->settle();
    return std::make_unique<X11UnicodeKeys>(std::move(state));
}

X11UnicodeKeys::~X11UnicodeKeys() {
    std::scoped_lock lock(state_->mutex);
    std::array<KeySym, 2> nothing = {NoSymbol, NoSymbol};
    for (const unsigned code : state_->spare_codes) {
        XChangeKeyboardMapping(state_->display.get(), static_cast<int>(code), 2, nothing.data(), 1);
    }
    XSync(state_->display.get(), False);
}

std::expected<void, std::string> X11UnicodeKeys::send_key(unsigned key_code, bool down) {
    std::scoped_lock lock(state_->mutex);
    const bool sent = state_->fake_key(key_code, down);
    state_->settle();
    if (!sent) {
        return std::unexpected("the X server refused the key event");
    }
    return {};
}

bool X11UnicodeKeys::modifiers_held() {
    std::scoped_lock lock(state_->mutex);
    return !codes_down(state_->display.get(), state_->modifier_codes).empty();
}

std::expected<void, std::string> X11UnicodeKeys::release_modifiers() {
    std::scoped_lock lock(state_->mutex);
    bool sent = true;
    for (const unsigned code : codes_down(state_->display.get(), state_->modifier_codes)) {
        sent = state_->fake_key(code, false) && sent;
    }
    state_->settle();
    if (!sent) {
        return std::unexpected("the X server refused the key event");
    }
    return {};
}

std::expected<void, std::string> X11UnicodeKeys::type(char32_t character) {
    std::scoped_lock lock(state_->mutex);
    const auto keymap = state_->keymap();
    if (!keymap) {
        return std::unexpected("the X server gave no keymap");
    }
    const KeySym wanted = keysym_for(character);

    std::optional<unsigned> shifted_code;
    std::optional<unsigned> code;
    for (int candidate = state_->min_code; candidate <= state_->max_code && !code; ++candidate) {
        const auto key = static_cast<unsigned>(candidate);
        if (state_->is_spare(key)) {
            continue;
        }
        const auto [unshifted, shifted] = unshifted_and_shifted(*keymap, key);
        if (unshifted == wanted) {
            code = key;
        } else if (shifted == wanted && !shifted_code && state_->shift_code != 0) {
            shifted_code = key;
        }
    }

    const bool shift = !code && shifted_code;
    if (shift) {
        code = shifted_code;
    }
    if (!code) {
        code = state_->spare_code_for(*keymap, wanted);
    }

    bool sent = true;
    if (shift) {
        sent = state_->fake_key(state_->shift_code, true);
    }
    sent = sent && state_->fake_key(*code, true);
    sent = state_->fake_key(*code, false) && sent;
    if (shift) {
        sent = state_->fake_key(state_->shift_code, false) && sent;
    }
    state_->settle();
    if (!sent) {
        return std::unexpected("the X server refused the key event");
    }
    return {};
}

}  // namespace velmora::platform::atspi
