/*
 * Builds the texts of JSON errors: what was found, what was expected and where. describe words a
 * scalar, using debug_quoted for strings and float_text for doubles, and its result can be passed
 * to invalid_type or invalid_value. position_text makes the suffix with line and column
 * separately, so the other messages carry no position.
 */
#include "common/json_fault_messages.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace velmora::json::detail {
namespace {

// A string as Rust's debug formatting shows it.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char raw : text) {
        // Unsigned, so that bytes of multi-byte UTF-8 characters do not turn negative and pass for
        // control characters below 0x20.
        const auto c = static_cast<unsigned char>(raw);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += raw;
                }
        }
    }
    out += '"';
    return out;
}

// A float as the shortest round-trip text in the reader's layout: "1.5", "100.0", "1e20",
// "1.5e-7".
std::string float_text(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    // Minus zero compares equal to zero; only the sign bit tells them apart.
    if (value == 0) {
        return std::signbit(value) ? "-0.0" : "0.0";
    }
    char buffer[64];
    // Without a precision, to_chars gives the fewest digits that read back as the same double.
    // They fit easily in 64 characters, so the error code is not looked at.
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
    std::string out;
    std::size_t at = 0;
    if (text[at] == '-') {
        out += '-';
        ++at;
    }
    const auto e = text.find('e');
    std::string digits;
    for (std::size_t i = at; i < e; ++i) {
        if (text[i] != '.') {
            digits += text[i];
        }
    }
    int exponent = 0;
    // from_chars refuses a leading plus, so it is stepped over; a minus is left for it to read.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);
    const auto length = static_cast<int>(digits.size());
    // For 1.5 the digits are "15" and the exponent 0, so k is -1 and kk is 1: the point goes after
    // the first digit. For 100 they are "1" and 2, so k is 2 and two zeros are appended.
    const int k = exponent - length + 1;  // value = digits * 10^k
    const int kk = length + k;            // 10^(kk-1) <= value < 10^kk
    if (k >= 0 && kk <= 16) {
        out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk)) + "." +
               digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // 0.00015 has kk = -3, which puts three zeros before "15". 1.5e-7 has kk = -6 and keeps an
        // exponent, as does 1e16 with kk = 17.
        out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
    } else if (length == 1) {
        out += digits + "e" + std::to_string(kk - 1);
    } else {
        out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
    }
    return out;
}

}  // namespace

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}

std::string describe(const Scalar& value) {
    // std::visit needs a call operator for every alternative of Scalar, so a new alternative needs
    // one here.
    struct Describe {
        std::string operator()(std::nullptr_t) const { return "null"; }
        std::string operator()(bool b) const { return fmt::format("boolean `{}`", b); }
        std::string operator()(std::int64_t i) const { return fmt::format("integer `{}`", i); }
        std::string operator()(std::uint64_t u) const { return fmt::format("integer `{}`", u); }
        std::string operator()(double d) const {
            return fmt::format("floating point `{}`", float_text(d));
        }
        std::string operator()(const std::string& s) const { return "string " + debug_quoted(s); }
    };
    return std::visit(Describe{}, value);
}

std::string position_text(std::string_view text, std::size_t consumed) {
    consumed = std::min(consumed, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < consumed; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return fmt::format(" at line {} column {}", line, consumed - line_start);
}

}  // namespace velmora::json::detail
