/*
 * Turns field types into expectations and checks parsed scalars against them. A field's type
 * becomes a Kind, which expectation_of joins with the nested record and the optional flag. convert
 * then chooses by that kind, tests integers with fits, and answers either a JSON value or an error
 * text built from describe and expected_text. No state is kept between calls.
 */
#include "common/json_expectation.h"

#include <cstdint>
#include <limits>
#include <utility>

namespace velmora::json::detail {
namespace {

// Kinds that convert checks for range. F64 is not among them, as it takes integers of any size.
bool integer_kind(Kind kind) {
    return kind == Kind::I32 || kind == Kind::U32 || kind == Kind::U64 || kind == Kind::U8;
}

// The test is made on the full 64-bit value, before any narrowing: 300 is refused for U8, and -1
// for every unsigned kind.
bool fits(Kind kind, std::int64_t value) {
    switch (kind) {
        case Kind::I32:
            return value >= std::numeric_limits<std::int32_t>::min() &&
                   value <= std::numeric_limits<std::int32_t>::max();
        case Kind::U32:
            return value >= 0 && value <= std::numeric_limits<std::uint32_t>::max();
        case Kind::U64:
            return value >= 0;
        case Kind::U8:
            return value >= 0 && value <= 255;
        default:
            return false;
    }
}

// Unsigned input needs no lower bound. The cast for I32 keeps both sides of the comparison
// unsigned.
bool fits(Kind kind, std::uint64_t value) {
    switch (kind) {
        case Kind::I32:
            return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
        case Kind::U32:
            return value <= std::numeric_limits<std::uint32_t>::max();
        case Kind::U64:
            return true;
        case Kind::U8:
            return value <= 255;
        default:
            return false;
    }
}

}  // namespace

// U8, Strict, Members and Skip have no FieldType that leads to them, so an expectation of those
// kinds has to be built directly.
Kind kind_of(FieldType type) {
    switch (type) {
        case FieldType::String:
            return Kind::String;
        case FieldType::Bool:
            return Kind::Bool;
        case FieldType::I32:
            return Kind::I32;
        case FieldType::U32:
            return Kind::U32;
        case FieldType::U64:
            return Kind::U64;
        case FieldType::F64:
            return Kind::F64;
        case FieldType::Record:
            return Kind::Record;
        case FieldType::StringArray:
            return Kind::StringArray;
        case FieldType::Bytes:
            return Kind::Bytes;
        case FieldType::Any:
            return Kind::Any;
    }
    return Kind::Any;
}

Expectation expectation_of(const FieldSpec& field) {
    return {kind_of(field.type), field.nested, field.optional};
}

std::string expected_text(const Expectation& expect) {
    switch (expect.kind) {
        case Kind::String:
            return "a string";
        case Kind::Bool:
            return "a boolean";
        case Kind::I32:
            return "i32";
        case Kind::U32:
            return "u32";
        case Kind::U64:
            return "u64";
        case Kind::F64:
            return "f64";
        case Kind::U8:
            return "u8";
        case Kind::Record:
            // The record pointer must be set for this kind; it is not checked for null.
            return std::string(expect.record->description);
        case Kind::StringArray:
        case Kind::Bytes:
            return "a sequence";
        case Kind::Members:
            return "a map";
        case Kind::Any:
        case Kind::Strict:
        case Kind::Skip:
            return "any value";
    }
    return "any value";
}

std::expected<OrderedJson, std::string> convert(Scalar&& value, const Expectation& expect) {
    // Builds the message only when called, from the value as it then stands. The string is moved
    // out only on the success path, so the message still sees it whole.
    const auto wrong = [&] {
        return std::unexpected(invalid_type(describe(value), expected_text(expect)));
    };
    switch (expect.kind) {
        case Kind::String:
            if (auto* text = std::get_if<std::string>(&value)) {
                return OrderedJson(std::move(*text));
            }
            return wrong();
        case Kind::Bool:
            if (auto* flag = std::get_if<bool>(&value)) {
                return OrderedJson(*flag);
            }
            return wrong();
        // Integers are accepted and widened, so 3 becomes 3.0. Beyond 2^53 the result may be
        // rounded.
        case Kind::F64:
            if (auto* i = std::get_if<std::int64_t>(&value)) {
                return OrderedJson(static_cast<double>(*i));
            }
            if (auto* u = std::get_if<std::uint64_t>(&value)) {
                return OrderedJson(static_cast<double>(*u));
            }
            if (auto* d = std::get_if<double>(&value)) {
                return OrderedJson(*d);
            }
            return wrong();
        default:
            break;
    }
    // A number of the right type but out of range is an invalid value, anything else an invalid
    // type: for U8, 300 gives "invalid value: integer `300`, expected u8", while 1.5 gives
    // "invalid type: floating point `1.5`, expected u8".
    if (integer_kind(expect.kind)) {
        if (auto* i = std::get_if<std::int64_t>(&value)) {
            if (!fits(expect.kind, *i)) {
                return std::unexpected(invalid_value(describe(value), expected_text(expect)));
            }
            // The stored number type follows the expected kind, not the scalar's own type: signed
            // for I32, unsigned for the others.
            return expect.kind == Kind::I32 ? OrderedJson(*i)
                                            : OrderedJson(static_cast<std::uint64_t>(*i));
        }
        if (auto* u = std::get_if<std::uint64_t>(&value)) {
            if (!fits(expect.kind, *u)) {
                return std::unexpected(invalid_value(describe(value), expected_text(expect)));
            }
            return expect.kind == Kind::I32 ? OrderedJson(static_cast<std::int64_t>(*u))
                                            : OrderedJson(*u);
        }
    }
    // Null ends here whatever the optional flag says, since convert does not read it. Kinds that
    // are not scalar, Any included, are refused here too.
    return wrong();
}

}  // namespace velmora::json::detail
