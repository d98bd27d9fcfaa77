#include "platform/linux/atspi/x11_unicode_keys.h"

#include <fmt/format.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

// Xlib last: its macros (None, Status, Bool) clash with names in the headers above.
#include <X11/Xlib-xcb.h>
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

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> owned(Reply* reply) {
    return ReplyPtr<Reply>(reply, &std::free);
}

// The window's ancestor that is a child of the root: the program's top-level window. xcb, not
// Xlib: a window gone meanwhile is an error value here, where Xlib's default handler would end
// the process. 0 when it cannot be told.
xcb_window_t top_level_of(xcb_connection_t* connection, xcb_window_t window) {
    for (int depth = 0; depth < 64; ++depth) {
        const auto tree =
            owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
        if (!tree) {
            return 0;
        }
        if (tree->parent == tree->root || tree->parent == XCB_NONE) {
            return window;
        }
        window = tree->parent;
    }
    return 0;
}

// The top-level window that takes key presses now: the focus window's, or, where the focus
// follows the pointer, the one under it.
xcb_window_t focused_top_level(xcb_connection_t* connection, xcb_window_t root) {
    const auto focus =
        owned(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (!focus || focus->focus == XCB_NONE) {
        return 0;
    }
    if (focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == root) {
        const auto pointer = owned(
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr));
        return pointer ? pointer->child : 0;
    }
    return top_level_of(connection, focus->focus);
}

std::optional<std::string> text_property(xcb_connection_t* connection, xcb_window_t window,
                                         xcb_atom_t property) {
    const auto reply = owned(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
        nullptr));
    if (!reply || reply->format != 8 || xcb_get_property_value_length(reply.get()) <= 0) {
        return std::nullopt;
    }
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

xcb_atom_t atom(xcb_connection_t* connection, std::string_view name) {
    const auto reply = owned(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : XCB_NONE;
}

// The window's title: its UTF-8 name, else its plain one; "" without either.
std::string window_title(xcb_connection_t* connection, xcb_window_t window) {
    if (auto name = text_property(connection, window, atom(connection, "_NET_WM_NAME"))) {
        return *name;
    }
    return text_property(connection, window, XCB_ATOM_WM_NAME).value_or("");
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
    // The top-level window keys are kept to (0: any), and the key codes this object holds down.
    std::uint64_t kept_window = 0;
    std::set<unsigned> own_down;
    std::mutex mutex;

    xcb_connection_t* connection() const { return XGetXCBConnection(display.get()); }
    xcb_window_t root() const { return DefaultRootWindow(display.get()); }

    bool is_modifier(unsigned code) const {
        return std::ranges::find(modifier_codes, code) != modifier_codes.end();
    }

    // Why a key cannot go out now, or nothing. `press_of_modifier`: the key is one of the
    // modifiers itself, which another held modifier does not change.
    std::optional<std::string> held_back(bool press_of_modifier) const {
        if (!press_of_modifier) {
            for (const unsigned code : codes_down(display.get(), modifier_codes)) {
                if (!own_down.contains(code)) {
                    return std::string("a modifier key is held");
                }
            }
        }
        if (kept_window != 0) {
            const auto now = focused_top_level(connection(), root());
            if (now != kept_window) {
                const auto title = now != 0 ? window_title(connection(), now) : std::string();
                return "the input focus moved to '" +
                       (title.empty() ? std::string("another window") : title) + "'";
            }
        }
        return std::nullopt;
    }

    // Runs `send` under a grab of the server, unless the key is held back; the grab ends either
    // way before the answer.
    template <typename Send>
    std::expected<void, std::string> guarded(bool press_of_modifier, Send send) {
        XGrabServer(display.get());
        auto refused = held_back(press_of_modifier);
        const bool sent = !refused && send();
        XUngrabServer(display.get());
        settle();
        if (refused) {
            return std::unexpected(std::move(*refused));
        }
        if (!sent) {
            return std::unexpected("the X server refused the key event");
        }
        return {};
    }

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
    if (!down) {
        // A release always goes: a key left down would change the user's keys.
        state_->own_down.erase(key_code);
        const bool sent = state_->fake_key(key_code, false);
        state_->settle();
        if (!sent) {
            return std::unexpected("the X server refused the key event");
        }
        return {};
    }
    auto sent = state_->guarded(state_->is_modifier(key_code),
                                [&] { return state_->fake_key(key_code, true); });
    if (sent) {
        state_->own_down.insert(key_code);
    }
    return sent;
}

std::expected<text_insertion::FocusedWindow, std::string> X11UnicodeKeys::input_focus() {
    std::scoped_lock lock(state_->mutex);
    const auto window = focused_top_level(state_->connection(), state_->root());
    if (window == 0) {
        return text_insertion::FocusedWindow{};
    }
    return text_insertion::FocusedWindow{window, window_title(state_->connection(), window)};
}

void X11UnicodeKeys::keep_keys_to(std::uint64_t window) {
    std::scoped_lock lock(state_->mutex);
    state_->kept_window = window;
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
        state_->own_down.erase(code);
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

    return state_->guarded(false, [&] {
        bool sent = true;
        if (shift) {
            sent = state_->fake_key(state_->shift_code, true);
        }
        sent = sent && state_->fake_key(*code, true);
        sent = state_->fake_key(*code, false) && sent;
        if (shift) {
            sent = state_->fake_key(state_->shift_code, false) && sent;
        }
        return sent;
    });
}

}  // namespace velmora::platform::atspi
