/*
 * Scans JSON text by offset and hands back slices or bytes instead of a parsed tree.
 * `walk_container` handles the brackets, commas and white space, while its callers pass a lambda
 * that consumes one element and moves the shared offset past it. `scan_members` uses it to cut an
 * object into key and value slices, checking each slice when asked, and gives byte keys to the
 * stricter `read_plain_bytes`. `scan_byte_array` uses it with `scan_byte`, which separates a
 * usable byte, a number to refuse with a message, and an element left undecided.
 */
#include "common/json_raw_scan.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "common/json.h"
#include "common/json_fault_messages.h"
#include "common/json_text_cursor.h"

namespace velmora::json::detail {
namespace {

// The end of the string or value that starts at `at`, in a text already known to be well formed.
std::size_t skip_string(std::string_view text, std::size_t at) {
    // Starts on the opening quote. The character after a backslash is skipped, so `\"` does not
    // end the string; an unterminated string yields the text's size, even after a final backslash.
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\') {
            ++at;
        } else if (text[at] == '"') {
            return at + 1;
        }
    }
    return text.size();
}

std::size_t skip_value(std::string_view text, std::size_t at) {
    if (at >= text.size()) {
        return at;
    }
    const char first = text[at];
    if (first == '"') {
        return skip_string(text, at);
    }
    // Both bracket kinds share one depth count and are not matched against each other. Strings are
    // jumped over whole, so the brace inside `{"a":"}"}` does not count.
    if (first == '{' || first == '[') {
        int depth = 0;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '"') {
                at = skip_string(text, at);
                continue;
            }
            ++at;
            if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return at;
            }
        }
        return at;
    }
    // A scalar runs to the next white space, comma or closing bracket. The slice can be empty, as
    // in `{"a":}`, which `well_formed` rejects.
    while (at < text.size() && !is_space(text[at]) && text[at] != ',' && text[at] != ']' &&
           text[at] != '}') {
        ++at;
    }
    return at;
}

bool digit_at(std::string_view text, std::size_t i) {
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// Walks the array or object that `text` holds, opened by `open` and closed by `close`:
// `read_element` reads each element from `at` and leaves `at` just past it, or answers false to
// give up. Answers whether the walk reached the closing bracket, with nothing but white space
// after it when `whole`.
template <typename ReadElement>
bool walk_container(std::string_view text, char open, char close, bool whole,
                    ReadElement&& read_element) {
    std::size_t at = skip_space(text, 0);
    if (at >= text.size() || text[at] != open) {
        return false;
    }
    at = skip_space(text, at + 1);
    if (at >= text.size() || text[at] != close) {
        while (true) {
            // `at` may already be at the end of the text or on the closing bracket, as after the
            // comma in `[1,]`, so the reader must check bounds and refuse a missing element. That
            // is how trailing commas are rejected.
            if (!read_element(at)) {
                return false;
            }
            at = skip_space(text, at);
            if (at >= text.size()) {
                return false;
            }
            if (text[at] == close) {
                break;
            }
            if (text[at] != ',') {
                return false;
            }
            at = skip_space(text, at + 1);
        }
    }
    return !whole || skip_space(text, at + 1) == text.size();
}

// True when `text` is exactly a JSON array of integers, as audio arrives: checked here at
// memory speed instead of through the event parser.
bool plain_integer_array(std::string_view text) {
    const auto digit = [&](std::size_t i) { return digit_at(text, i); };
    return walk_container(text, '[', ']', true, [&](std::size_t& at) {
        if (at < text.size() && text[at] == '-') {
            ++at;
        }
        if (!digit(at)) {
            return false;
        }
        // A leading zero must stand alone: `0` and `-0` pass, `01` does not.
        if (text[at] == '0') {
            ++at;
            return !digit(at);
        }
        while (digit(at)) {
            ++at;
        }
        return true;
    });
}

bool well_formed(std::string_view value) {
    return !value.empty() && (plain_integer_array(value) || Json::accept(value));
}

// Ok comes with a value and Refused with a message. Irregular has neither and makes
// `scan_byte_array` answer nullopt.
enum class ByteScan { Ok, Refused, Irregular };

// The default status is Irregular, so `return {}` in `scan_byte` means undecided.
struct ByteElement {
    ByteScan status = ByteScan::Irregular;
    unsigned char value = 0;
    std::string message;
};

// Reads one array element at `at` as a byte. Anything but a number is Irregular: the slow
// path then finds the exact message.
ByteElement scan_byte(std::string_view text, std::size_t& at) {
    const auto start = at;
    const auto is_digit = [&](std::size_t i) { return digit_at(text, i); };
    // Moves past one digit or more; false when none stands at `at`.
    const auto skip_digits = [&] {
        if (!is_digit(at)) {
            return false;
        }
        while (is_digit(at)) {
            ++at;
        }
        return true;
    };
    const bool negative = at < text.size() && text[at] == '-';
    if (negative) {
        ++at;
    }
    if (!is_digit(at)) {
        return {};
    }
    std::uint64_t value = 0;
    bool overflow = false;
    if (text[at] == '0') {
        ++at;
        if (is_digit(at)) {
            return {};
        }
    } else {
        for (; is_digit(at); ++at) {
            const auto d = static_cast<std::uint64_t>(text[at] - '0');
            // Tests before multiplying whether value * 10 + d still fits. With value
            // 1844674407370955161, a next digit 5 gives exactly the 64-bit maximum, while 6 sets
            // the flag. The loop still runs to the last digit, because a fraction or exponent may
            // follow and turn the token into a float, which is read from its text instead.
            if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                overflow = true;
            }
            value = value * 10 + d;
        }
    }
    bool is_float = false;
    if (at < text.size() && text[at] == '.') {
        ++at;
        if (!skip_digits()) {
            return {};
        }
        is_float = true;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        if (!skip_digits()) {
            return {};
        }
        is_float = true;
    }
    const auto token = text.substr(start, at - start);
    // A fraction or exponent makes the element a wrong type even when its value is whole, such as
    // `1.0`. A number too large for a double, such as `1e999`, is left undecided.
    if (is_float) {
        double number = 0;
        const auto parsed = std::from_chars(token.data(), token.data() + token.size(), number);
        if (parsed.ec != std::errc{}) {
            return {};
        }
        return {ByteScan::Refused, 0, invalid_type(describe(number), "u8")};
    }
    // Past this test the magnitude fits int64_t, so the cast and negation below cannot overflow.
    // The lowest int64_t value, whose magnitude is one larger, is left undecided too.
    if (overflow || (negative && value > static_cast<std::uint64_t>(
                                             std::numeric_limits<std::int64_t>::max()))) {
        return {};
    }
    // `-0` falls through and is accepted as byte 0.
    if (negative && value != 0) {
        return {ByteScan::Refused, 0,
                invalid_value(describe(-static_cast<std::int64_t>(value)), "u8")};
    }
    if (value > 255) {
        return {ByteScan::Refused, 0, invalid_value(describe(value), "u8")};
    }
    return {ByteScan::Ok, static_cast<unsigned char>(value), {}};
}

}  // namespace

// `at` must not exceed the text's size. On failure it is left unmoved, but `bytes` may already
// hold the elements read so far.
bool read_plain_bytes(std::string_view text, std::size_t& at, std::vector<unsigned char>& bytes) {
    // A recording's argument is tens of megabytes of this form: one tight loop over the
    // characters, no bounds checks beyond the end pointer.
    const char* p = text.data() + at;
    const char* const end = text.data() + text.size();
    const auto digit = [&](const char* q) {
        // The cast turns characters below '0' into huge values, so one comparison covers both ends
        // of the digit range.
        return q != end && static_cast<unsigned>(*q - '0') <= 9;
    };
    if (p == end || *p != '[') {
        return false;
    }
    ++p;
    bytes.clear();
    if (p != end && *p == ']') {
        at = static_cast<std::size_t>(p + 1 - text.data());
        return true;
    }
    // Each element takes at least a digit and a separator, so half the remaining characters is
    // enough room and the loop does not reallocate. For `[1,2,3]` six characters remain, which
    // reserves four.
    bytes.reserve(static_cast<std::size_t>(end - p) / 2 + 1);
    while (true) {
        if (!digit(p)) {
            return false;
        }
        unsigned value = static_cast<unsigned>(*p++ - '0');
        // At most three digits are taken, so `value` stays below 1000. Two digits cannot exceed
        // 99, which leaves the range test to the third; a fourth digit is refused, and so is any
        // digit after a leading zero.
        if (digit(p)) {
            if (value == 0) {
                return false;
            }
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
            if (digit(p)) {
                value = value * 10 + static_cast<unsigned>(*p++ - '0');
                if (value > 255 || digit(p)) {
                    return false;
                }
            }
        }
        bytes.push_back(static_cast<unsigned char>(value));
        if (p == end) {
            return false;
        }
        if (*p == ']') {
            break;
        }
        if (*p != ',') {
            return false;
        }
        ++p;
    }
    at = static_cast<std::size_t>(p + 1 - text.data());
    return true;
}

std::optional<std::vector<RawMember>> scan_members(std::string_view text, bool verify,
                                                   std::span<const std::string_view> byte_keys) {
    // The members' value slices point into `text`, so its storage must outlive them; the keys are
    // copies.
    std::vector<RawMember> members;
    const bool walked = walk_container(text, '{', '}', verify, [&](std::size_t& at) {
        if (at >= text.size() || text[at] != '"') {
            return false;
        }
        const auto key_end = skip_string(text, at);
        // The library decodes the key, quotes included, so escapes are resolved before it is
        // compared with `byte_keys`. A malformed key gives a discarded value rather than an
        // exception and fails the string test.
        const auto key = Json::parse(text.substr(at, key_end - at), nullptr, false);
        if (!key.is_string()) {
            return false;
        }
        at = skip_space(text, key_end);
        if (at >= text.size() || text[at] != ':') {
            return false;
        }
        at = skip_space(text, at + 1);
        if (verify &&
            std::ranges::find(byte_keys, key.get_ref<const std::string&>()) != byte_keys.end()) {
            const auto start = at;
            std::vector<unsigned char> bytes;
            // One byte value in another form, such as `[1, 2]` with its space, abandons the whole
            // split, not just this member.
            if (!read_plain_bytes(text, at, bytes)) {
                return false;
            }
            members.push_back(
                {key.get<std::string>(), text.substr(start, at - start), std::move(bytes)});
            return true;
        }
        const auto value_end = skip_value(text, at);
        const auto value = text.substr(at, value_end - at);
        if (verify && !well_formed(value)) {
            return false;
        }
        members.push_back({key.get<std::string>(), value, std::nullopt});
        at = value_end;
        return true;
    });
    if (!walked) {
        return std::nullopt;
    }
    return members;
}

std::optional<std::expected<std::vector<unsigned char>, std::string>> scan_byte_array(
    std::string_view text) {
    std::vector<unsigned char> bytes;
    std::optional<std::string> refused;
    const bool walked = walk_container(text, '[', ']', true, [&](std::size_t& at) {
        // Runs before the first element, so an empty array allocates nothing. With brackets and
        // commas, n elements need at least 2n + 1 characters, so half the size suffices.
        if (bytes.empty()) {
            bytes.reserve(text.size() / 2);
        }
        auto element = scan_byte(text, at);
        if (element.status == ByteScan::Refused) {
            refused = std::move(element.message);
        }
        if (element.status != ByteScan::Ok) {
            return false;
        }
        bytes.push_back(element.value);
        return true;
    });
    // Must come before the `walked` test: a refused element also stops the walk, and its message
    // would otherwise be lost as nullopt.
    if (refused) {
        return std::unexpected(std::move(*refused));
    }
    if (!walked) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace velmora::json::detail
