#include "common/json_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

// The messages follow the wording (and the line/column rules) of the Rust reader the product's
// texts were written against, because users and support quote them.

namespace velmora::json {
namespace {

// ---------------------------------------------------------------------------------------------
// Message texts

// A string as Rust's debug formatting shows it.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char raw : text) {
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
    if (value == 0) {
        return std::signbit(value) ? "-0.0" : "0.0";
    }
    char buffer[64];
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
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);
    const auto length = static_cast<int>(digits.size());
    const int k = exponent - length + 1;  // value = digits * 10^k
    const int kk = length + k;            // 10^(kk-1) <= value < 10^kk
    if (k >= 0 && kk <= 16) {
        out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk)) + "." +
               digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
    } else if (length == 1) {
        out += digits + "e" + std::to_string(kk - 1);
    } else {
        out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
    }
    return out;
}

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}

// ---------------------------------------------------------------------------------------------
// What a value must be

enum class Kind {
    String,
    Bool,
    I32,
    U32,
    U64,
    F64,
    U8,
    Record,
    StringArray,
    Bytes,
    Any,      // any value, taken as it is (a key given twice: the last wins)
    Strict,   // any value, refusing a key given twice in any object
    Members,  // an object whose members are not looked at
    Skip,     // anything, dropped
};

struct Expectation {
    Kind kind = Kind::Skip;
    const RecordSpec* record = nullptr;
    bool optional = false;
};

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

bool integer_kind(Kind kind) {
    return kind == Kind::I32 || kind == Kind::U32 || kind == Kind::U64 || kind == Kind::U8;
}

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

// One scalar as the parser hands it over.
using Scalar = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string>;

std::string describe(const Scalar& value) {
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

OrderedJson to_json(Scalar&& value) {
    struct ToJson {
        OrderedJson operator()(std::nullptr_t) const { return nullptr; }
        OrderedJson operator()(bool b) const { return b; }
        OrderedJson operator()(std::int64_t i) const { return i; }
        OrderedJson operator()(std::uint64_t u) const { return u; }
        OrderedJson operator()(double d) const { return d; }
        OrderedJson operator()(std::string& s) const { return std::move(s); }
    };
    return std::visit(ToJson{}, value);
}

// A scalar checked against a scalar kind; answers the message without position.
std::expected<OrderedJson, std::string> convert(Scalar&& value, const Expectation& expect) {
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
    if (integer_kind(expect.kind)) {
        if (auto* i = std::get_if<std::int64_t>(&value)) {
            if (!fits(expect.kind, *i)) {
                return std::unexpected(invalid_value(describe(value), expected_text(expect)));
            }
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
    return wrong();
}

// ---------------------------------------------------------------------------------------------
// Positions in a document

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && is_space(text[at])) {
        ++at;
    }
    return at;
}

// " at line L column C" for the byte offset `consumed`: the column is that of the last byte
// consumed (0 before the first byte of a line).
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

enum class Last { Nothing, OpenObject, OpenArray, Key, Value };

// How far the parser has read, kept up to date by CountingIterator and SaxBridge.
struct Cursor {
    std::string_view text;
    std::size_t consumed = 0;      // bytes handed to the parser
    bool reached_end = false;      // the parser asked for a byte past the end
    std::size_t token_end = 0;     // end of the token being reported
    std::size_t previous_end = 0;  // end of the last token reported
    Last last = Last::Nothing;

    // First byte of the token after the last one reported, past the separator the grammar
    // puts between them.
    std::size_t token_begin() const {
        auto at = skip_space(text, previous_end);
        if (at < text.size() &&
            ((last == Last::Key && text[at] == ':') || (last == Last::Value && text[at] == ','))) {
            at = skip_space(text, at + 1);
        }
        return at;
    }
};

// Where a fault is reported: after the token, before it (a container whose opening bracket
// the reader only peeked at), or at its first byte.
enum class Anchor { After, Before, At };

// ---------------------------------------------------------------------------------------------
// Building the answer from parse events

class RecordBuilder {
  public:
    // `cursor` is null for an already parsed value: messages then carry no position, and an
    // array form with too many values is reported by its length.
    RecordBuilder(Expectation root, const Cursor* cursor) : root_(root), cursor_(cursor) {}

    bool on_scalar(Scalar&& value) {
        if (top<Skipped>() != nullptr) {
            return true;
        }
        const auto expect = next_expectation();
        if (!expect) {
            return false;
        }
        switch (expect->kind) {
            case Kind::Skip:
                return true;
            case Kind::Any:
            case Kind::Strict:
                return complete(to_json(std::move(value)));
            default:
                break;
        }
        if (std::holds_alternative<std::nullptr_t>(value) && expect->optional) {
            return complete(nullptr);
        }
        auto converted = convert(std::move(value), *expect);
        if (!converted) {
            return fail(converted.error(), Anchor::After);
        }
        return complete(std::move(*converted));
    }

    bool on_start_object() {
        if (auto* skipped = top<Skipped>()) {
            ++skipped->depth;
            return true;
        }
        const auto expect = next_expectation();
        if (!expect) {
            return false;
        }
        switch (expect->kind) {
            case Kind::Skip:
            case Kind::Members:
                frames_.emplace_back(Skipped{});
                return true;
            case Kind::Record: {
                const auto count = expect->record->fields.size();
                frames_.emplace_back(ObjectRecord{expect->record, std::vector<OrderedJson>(count),
                                                  std::vector<bool>(count, false), std::nullopt});
                return true;
            }
            case Kind::Any:
            case Kind::Strict:
                frames_.emplace_back(Tree{expect->kind == Kind::Strict, OrderedJson::object(), {}});
                return true;
            default:
                return fail(invalid_type("map", expected_text(*expect)), Anchor::Before);
        }
    }

    bool on_start_array() {
        if (auto* skipped = top<Skipped>()) {
            ++skipped->depth;
            return true;
        }
        const auto expect = next_expectation();
        if (!expect) {
            return false;
        }
        switch (expect->kind) {
            case Kind::Skip:
                frames_.emplace_back(Skipped{});
                return true;
            case Kind::Record:
                if (!expect->record->accept_array_form) {
                    break;
                }
                frames_.emplace_back(ArrayRecord{
                    expect->record, std::vector<OrderedJson>(expect->record->fields.size()), 0});
                return true;
            case Kind::StringArray:
                frames_.emplace_back(Sequence{Kind::String});
                return true;
            case Kind::Bytes:
                frames_.emplace_back(Sequence{Kind::U8});
                return true;
            case Kind::Any:
            case Kind::Strict:
                frames_.emplace_back(Tree{expect->kind == Kind::Strict, OrderedJson::array(), {}});
                return true;
            default:
                break;
        }
        return fail(invalid_type("sequence", expected_text(*expect)), Anchor::Before);
    }

    bool on_key(std::string key) {
        if (auto* record = top<ObjectRecord>()) {
            const auto& fields = record->shape->fields;
            const auto found =
                std::find_if(fields.begin(), fields.end(),
                             [&](const FieldSpec& field) { return field.key == key; });
            if (found == fields.end()) {
                record->current.reset();
                return true;
            }
            const auto index = static_cast<std::size_t>(found - fields.begin());
            if (record->seen[index]) {
                return fail(fmt::format("duplicate field `{}`", key), Anchor::After);
            }
            record->seen[index] = true;
            record->current = index;
            return true;
        }
        if (auto* tree = top<Tree>()) {
            if (tree->strict && tree->value.contains(key)) {
                return fail(fmt::format("duplicate field `{}`", key), Anchor::After);
            }
            tree->key = std::move(key);
        }
        return true;
    }

    bool on_end_object() {
        if (auto* skipped = top<Skipped>()) {
            if (--skipped->depth == 0) {
                frames_.pop_back();
            }
            return true;
        }
        if (auto* record = top<ObjectRecord>()) {
            OrderedJson out = OrderedJson::object();
            const auto& fields = record->shape->fields;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                const std::string key(fields[i].key);
                if (record->seen[i]) {
                    out[key] = std::move(record->values[i]);
                } else if (fields[i].optional) {
                    out[key] = nullptr;
                } else {
                    return fail(fmt::format("missing field `{}`", key), Anchor::After);
                }
            }
            frames_.pop_back();
            return complete(std::move(out));
        }
        return finish_tree();
    }

    bool on_end_array() {
        if (auto* skipped = top<Skipped>()) {
            if (--skipped->depth == 0) {
                frames_.pop_back();
            }
            return true;
        }
        if (auto* record = top<ArrayRecord>()) {
            const auto& fields = record->shape->fields;
            if (record->started < fields.size()) {
                return fail(fmt::format("invalid length {}, expected {} with {} element{}",
                                        record->started, record->shape->description, fields.size(),
                                        fields.size() == 1 ? "" : "s"),
                            Anchor::After);
            }
            if (record->started > fields.size()) {
                return fail(fmt::format("invalid length {}, expected fewer elements in array",
                                        record->started),
                            Anchor::After);
            }
            OrderedJson out = OrderedJson::object();
            for (std::size_t i = 0; i < fields.size(); ++i) {
                out[std::string(fields[i].key)] = std::move(record->values[i]);
            }
            frames_.pop_back();
            return complete(std::move(out));
        }
        if (auto* sequence = top<Sequence>()) {
            auto items = std::move(sequence->items);
            frames_.pop_back();
            return complete(std::move(items));
        }
        return finish_tree();
    }

    const std::string& error() const { return error_; }
    OrderedJson take_result() { return std::move(result_); }

  private:
    struct ObjectRecord {
        const RecordSpec* shape;
        std::vector<OrderedJson> values;
        std::vector<bool> seen;
        std::optional<std::size_t> current;  // the field whose value comes next; none: skip it
    };
    struct ArrayRecord {
        const RecordSpec* shape;
        std::vector<OrderedJson> values;
        std::size_t started = 0;  // elements begun so far
    };
    struct Sequence {
        Kind element;
        OrderedJson items = OrderedJson::array();
    };
    struct Tree {
        bool strict;
        OrderedJson value;
        std::string key;
    };
    struct Skipped {
        int depth = 1;
    };
    using Frame = std::variant<ObjectRecord, ArrayRecord, Sequence, Tree, Skipped>;

    template <typename T>
    T* top() {
        return frames_.empty() ? nullptr : std::get_if<T>(&frames_.back());
    }

    // What the value that starts now must be.
    std::optional<Expectation> next_expectation() {
        if (frames_.empty()) {
            return root_;
        }
        if (auto* record = top<ObjectRecord>()) {
            if (!record->current) {
                return Expectation{};
            }
            return expectation_of(record->shape->fields[*record->current]);
        }
        if (auto* record = top<ArrayRecord>()) {
            const auto index = record->started++;
            if (index < record->shape->fields.size()) {
                return expectation_of(record->shape->fields[index]);
            }
            if (cursor_ != nullptr) {
                // A document reader stops after the last field's value and finds more text.
                fail("trailing characters", Anchor::At);
                return std::nullopt;
            }
            return Expectation{};
        }
        if (auto* sequence = top<Sequence>()) {
            return Expectation{sequence->element};
        }
        if (auto* tree = top<Tree>()) {
            return Expectation{tree->strict ? Kind::Strict : Kind::Any};
        }
        return Expectation{};
    }

    bool complete(OrderedJson value) {
        if (frames_.empty()) {
            result_ = std::move(value);
            return true;
        }
        if (auto* record = top<ObjectRecord>()) {
            record->values[*record->current] = std::move(value);
        } else if (auto* record = top<ArrayRecord>()) {
            record->values[record->started - 1] = std::move(value);
        } else if (auto* sequence = top<Sequence>()) {
            sequence->items.push_back(std::move(value));
        } else if (auto* tree = top<Tree>()) {
            if (tree->value.is_array()) {
                tree->value.push_back(std::move(value));
            } else {
                tree->value[tree->key] = std::move(value);
            }
        }
        return true;
    }

    bool finish_tree() {
        auto* tree = top<Tree>();
        if (tree == nullptr) {
            return true;
        }
        auto value = std::move(tree->value);
        frames_.pop_back();
        return complete(std::move(value));
    }

    bool fail(std::string message, Anchor anchor) {
        error_ = std::move(message);
        if (cursor_ != nullptr) {
            std::size_t offset = cursor_->token_end;
            if (anchor == Anchor::Before) {
                offset = cursor_->token_begin();
            } else if (anchor == Anchor::At) {
                offset = cursor_->token_begin() + 1;
            }
            error_ += position_text(cursor_->text, offset);
        }
        return false;
    }

    Expectation root_;
    const Cursor* cursor_;
    std::vector<Frame> frames_;
    OrderedJson result_;
    std::string error_;
};

// ---------------------------------------------------------------------------------------------
// Reading a document text through the library's event parser

// Hands the text to the parser byte by byte while the cursor counts them.
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    CountingIterator(const char* at, Cursor* cursor) : at_(at), cursor_(cursor) {}

    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        ++cursor_->consumed;
        return *this;
    }
    CountingIterator operator++(int) {
        auto copy = *this;
        ++*this;
        return copy;
    }
    // The parser compares with the end only right before it reads a byte.
    bool operator==(const CountingIterator& other) const {
        const bool same = at_ == other.at_;
        if (same && cursor_ != nullptr) {
            cursor_->reached_end = true;
        }
        return same;
    }

  private:
    const char* at_ = nullptr;
    Cursor* cursor_ = nullptr;
};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A fault inside a string literal, from the library's description of it.
std::string string_fault(const Cursor& cursor, std::string_view what) {
    const auto at = [&](std::string_view message, std::size_t offset) {
        return std::string(message) + position_text(cursor.text, offset);
    };
    if (cursor.reached_end || contains(what, "missing closing quote")) {
        return at("EOF while parsing a string", cursor.text.size());
    }
    if (contains(what, "control character")) {
        return at("control character (\\u0000-\\u001F) found while parsing a string",
                  cursor.consumed);
    }
    if (contains(what, "surrogate U+D800..U+DBFF")) {
        return at("lone leading surrogate in hex escape", cursor.consumed);
    }
    if (contains(what, "surrogate U+DC00..U+DFFF") || contains(what, "ill-formed UTF-8")) {
        return at("invalid unicode code point", cursor.consumed);
    }
    return at("invalid escape", cursor.consumed);
}

// The syntax fault the library reported, in the reader's wording and position.
std::string syntax_fault(const Cursor& cursor, const nlohmann::json::exception& error) {
    const std::string_view what = error.what();
    const auto size = cursor.text.size();
    const auto at = [&](std::string_view message, std::size_t offset) {
        return std::string(message) + position_text(cursor.text, offset);
    };
    const auto number_end = cursor.reached_end ? cursor.consumed : cursor.consumed - 1;
    if (error.id == 406) {
        return at("number out of range", number_end);
    }
    const auto begin = cursor.token_begin();
    const bool at_end = begin >= size;
    const char first = at_end ? '\0' : cursor.text[begin];
    const auto peek = begin + 1;
    const bool digit = first >= '0' && first <= '9';
    // "01": the library reads two numbers where the reader sees one malformed one.
    if (digit && begin == cursor.previous_end && begin > 0 && cursor.text[begin - 1] == '0' &&
        cursor.last == Last::Value) {
        return at("invalid number", peek);
    }
    if (contains(what, "; expected end of input")) {
        return at("trailing characters", peek);
    }
    std::string_view context;
    if (const auto start = what.find("while parsing "); start != std::string_view::npos) {
        const auto from = start + 14;
        context = what.substr(from, what.find(" - ", from) - from);
    }
    if (context == "object separator") {
        return at_end ? at("EOF while parsing an object", size) : at("expected `:`", peek);
    }
    if (context == "object") {
        return at_end ? at("EOF while parsing an object", size) : at("expected `,` or `}`", peek);
    }
    if (context == "array") {
        return at_end ? at("EOF while parsing a list", size) : at("expected `,` or `]`", peek);
    }
    if (context == "object key") {
        if (at_end) {
            return at(cursor.last == Last::OpenObject ? "EOF while parsing an object"
                                                      : "EOF while parsing a value",
                      size);
        }
        if (first == '"') {
            return string_fault(cursor, what);
        }
        return at(first == '}' ? "trailing comma" : "key must be a string", peek);
    }
    // A value was expected.
    if (at_end) {
        return at(cursor.last == Last::OpenArray ? "EOF while parsing a list"
                                                 : "EOF while parsing a value",
                  size);
    }
    if (first == '"') {
        return string_fault(cursor, what);
    }
    if (first == '-' || digit) {
        return cursor.reached_end ? at("EOF while parsing a value", size)
                                  : at("invalid number", cursor.consumed);
    }
    if (first == 't' || first == 'f' || first == 'n') {
        return cursor.reached_end ? at("EOF while parsing a value", size)
                                  : at("expected ident", cursor.consumed);
    }
    if (first == ']' && cursor.last == Last::Value) {
        return at("trailing comma", peek);
    }
    return at("expected value", peek);
}

// Forwards the library's events to a RecordBuilder, keeping the cursor's token positions.
class SaxBridge {
  public:
    SaxBridge(Cursor& cursor, RecordBuilder& builder) : cursor_(cursor), builder_(builder) {}

    bool null() { return scalar(nullptr, cursor_.consumed); }
    bool boolean(bool value) { return scalar(value, cursor_.consumed); }
    bool number_integer(std::int64_t value) { return scalar(value, number_end()); }
    bool number_unsigned(std::uint64_t value) { return scalar(value, number_end()); }
    bool number_float(double value, const std::string& /*text*/) {
        return scalar(value, number_end());
    }
    bool string(std::string& value) { return scalar(std::move(value), cursor_.consumed); }
    bool binary(nlohmann::json::binary_t& /*value*/) { return scalar(nullptr, cursor_.consumed); }
    bool start_object(std::size_t /*elements*/) {
        return step(Last::OpenObject, cursor_.consumed, [&] { return builder_.on_start_object(); });
    }
    bool key(std::string& key) {
        return step(Last::Key, cursor_.consumed, [&] { return builder_.on_key(std::move(key)); });
    }
    bool end_object() {
        return step(Last::Value, cursor_.consumed, [&] { return builder_.on_end_object(); });
    }
    bool start_array(std::size_t /*elements*/) {
        return step(Last::OpenArray, cursor_.consumed, [&] { return builder_.on_start_array(); });
    }
    bool end_array() {
        return step(Last::Value, cursor_.consumed, [&] { return builder_.on_end_array(); });
    }
    bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                     const nlohmann::json::exception& error) {
        syntax_error_ = syntax_fault(cursor_, error);
        return false;
    }

    const std::string& syntax_error() const { return syntax_error_; }

  private:
    // A number is complete only once the parser has read the byte after it.
    std::size_t number_end() const {
        return cursor_.reached_end ? cursor_.consumed : cursor_.consumed - 1;
    }

    bool scalar(Scalar&& value, std::size_t end) {
        return step(Last::Value, end, [&] { return builder_.on_scalar(std::move(value)); });
    }

    template <typename F>
    bool step(Last kind, std::size_t end, F&& forward) {
        cursor_.token_end = end;
        if (!forward()) {
            return false;
        }
        cursor_.previous_end = end;
        cursor_.last = kind;
        return true;
    }

    Cursor& cursor_;
    RecordBuilder& builder_;
    std::string syntax_error_;
};

// Parses `text` as one value of `root`. With `positions` false only syntax faults carry a
// position, as for an argument value whose text is merely being checked.
std::expected<OrderedJson, std::string> read_text(std::string_view text, Expectation root,
                                                  bool positions = true) {
    Cursor cursor{text};
    RecordBuilder builder(root, positions ? &cursor : nullptr);
    SaxBridge bridge(cursor, builder);
    const bool ok = Json::sax_parse(CountingIterator(text.data(), &cursor),
                                    CountingIterator(text.data() + text.size(), &cursor), &bridge);
    if (!ok) {
        return std::unexpected(bridge.syntax_error().empty() ? builder.error()
                                                             : bridge.syntax_error());
    }
    return builder.take_result();
}

// ---------------------------------------------------------------------------------------------
// Reading an already parsed value

bool replay(const Json& value, RecordBuilder& builder) {
    switch (value.type()) {
        case Json::value_t::boolean:
            return builder.on_scalar(value.get<bool>());
        case Json::value_t::number_integer:
            return builder.on_scalar(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return builder.on_scalar(value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return builder.on_scalar(value.get<double>());
        case Json::value_t::string:
            return builder.on_scalar(value.get<std::string>());
        case Json::value_t::object:
            if (!builder.on_start_object()) {
                return false;
            }
            for (const auto& [key, item] : value.items()) {
                if (!builder.on_key(key) || !replay(item, builder)) {
                    return false;
                }
            }
            return builder.on_end_object();
        case Json::value_t::array:
            if (!builder.on_start_array()) {
                return false;
            }
            for (const auto& item : value) {
                if (!replay(item, builder)) {
                    return false;
                }
            }
            return builder.on_end_array();
        default:
            return builder.on_scalar(nullptr);
    }
}

std::expected<OrderedJson, std::string> read_value(const Json& value, Expectation root) {
    RecordBuilder builder(root, nullptr);
    if (!replay(value, builder)) {
        return std::unexpected(builder.error());
    }
    return builder.take_result();
}

// ---------------------------------------------------------------------------------------------
// Skipping over values of a text already known to be well formed

std::size_t skip_string(std::string_view text, std::size_t at) {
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
    while (at < text.size() && !is_space(text[at]) && text[at] != ',' && text[at] != ']' &&
           text[at] != '}') {
        ++at;
    }
    return at;
}

// True when `text` is exactly a JSON array of integers, as audio arrives: checked here at
// memory speed instead of through the event parser.
bool plain_integer_array(std::string_view text) {
    const auto digit = [&](std::size_t i) {
        return i < text.size() && text[i] >= '0' && text[i] <= '9';
    };
    std::size_t at = skip_space(text, 0);
    if (at >= text.size() || text[at] != '[') {
        return false;
    }
    at = skip_space(text, at + 1);
    if (at < text.size() && text[at] == ']') {
        return skip_space(text, at + 1) == text.size();
    }
    while (true) {
        if (at < text.size() && text[at] == '-') {
            ++at;
        }
        if (!digit(at)) {
            return false;
        }
        if (text[at] == '0') {
            ++at;
            if (digit(at)) {
                return false;
            }
        } else {
            while (digit(at)) {
                ++at;
            }
        }
        at = skip_space(text, at);
        if (at >= text.size()) {
            return false;
        }
        if (text[at] == ']') {
            return skip_space(text, at + 1) == text.size();
        }
        if (text[at] != ',') {
            return false;
        }
        at = skip_space(text, at + 1);
    }
}

bool well_formed(std::string_view value) {
    return !value.empty() && (plain_integer_array(value) || Json::accept(value));
}

// The members of the object `text`. With `verify`, every piece is checked and any doubt
// answers nullopt; without, the text must already be known to be one well-formed object.
std::optional<std::vector<RawMember>> scan_members(std::string_view text, bool verify) {
    std::vector<RawMember> members;
    std::size_t at = skip_space(text, 0);
    if (at >= text.size() || text[at] != '{') {
        return std::nullopt;
    }
    at = skip_space(text, at + 1);
    if (at < text.size() && text[at] == '}') {
        if (verify && skip_space(text, at + 1) != text.size()) {
            return std::nullopt;
        }
        return members;
    }
    while (true) {
        if (at >= text.size() || text[at] != '"') {
            return std::nullopt;
        }
        const auto key_end = skip_string(text, at);
        const auto key = Json::parse(text.substr(at, key_end - at), nullptr, false);
        if (!key.is_string()) {
            return std::nullopt;
        }
        at = skip_space(text, key_end);
        if (at >= text.size() || text[at] != ':') {
            return std::nullopt;
        }
        at = skip_space(text, at + 1);
        const auto value_end = skip_value(text, at);
        const auto value = text.substr(at, value_end - at);
        if (verify && !well_formed(value)) {
            return std::nullopt;
        }
        members.push_back({key.get<std::string>(), value});
        at = skip_space(text, value_end);
        if (at >= text.size()) {
            return std::nullopt;
        }
        if (text[at] == '}') {
            break;
        }
        if (text[at] != ',') {
            return std::nullopt;
        }
        at = skip_space(text, at + 1);
    }
    if (verify && skip_space(text, at + 1) != text.size()) {
        return std::nullopt;
    }
    return members;
}

// ---------------------------------------------------------------------------------------------
// Byte arrays straight from their text

enum class ByteScan { Ok, Refused, Irregular };

struct ByteElement {
    ByteScan status = ByteScan::Irregular;
    unsigned char value = 0;
    std::string message;
};

// Reads one array element at `at` as a byte. Anything but a number is Irregular: the slow
// path then finds the exact message.
ByteElement scan_byte(std::string_view text, std::size_t& at) {
    const auto start = at;
    const auto is_digit = [&](std::size_t i) {
        return i < text.size() && text[i] >= '0' && text[i] <= '9';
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
            if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                overflow = true;
            }
            value = value * 10 + d;
        }
    }
    bool is_float = false;
    if (at < text.size() && text[at] == '.') {
        ++at;
        if (!is_digit(at)) {
            return {};
        }
        while (is_digit(at)) {
            ++at;
        }
        is_float = true;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        if (!is_digit(at)) {
            return {};
        }
        while (is_digit(at)) {
            ++at;
        }
        is_float = true;
    }
    const auto token = text.substr(start, at - start);
    if (is_float) {
        double number = 0;
        const auto parsed = std::from_chars(token.data(), token.data() + token.size(), number);
        if (parsed.ec != std::errc{}) {
            return {};
        }
        return {ByteScan::Refused, 0, invalid_type(describe(number), "u8")};
    }
    if (overflow || (negative && value > static_cast<std::uint64_t>(
                                             std::numeric_limits<std::int64_t>::max()))) {
        return {};
    }
    if (negative && value != 0) {
        return {ByteScan::Refused, 0,
                invalid_value(describe(-static_cast<std::int64_t>(value)), "u8")};
    }
    if (value > 255) {
        return {ByteScan::Refused, 0, invalid_value(describe(value), "u8")};
    }
    return {ByteScan::Ok, static_cast<unsigned char>(value), {}};
}

// The plain path: answers the bytes, or nullopt when the text needs the full reader.
std::optional<std::expected<std::vector<unsigned char>, std::string>> scan_byte_array(
    std::string_view text) {
    std::size_t at = skip_space(text, 0);
    if (at >= text.size() || text[at] != '[') {
        return std::nullopt;
    }
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() / 2);
    at = skip_space(text, at + 1);
    if (at < text.size() && text[at] == ']') {
        return skip_space(text, at + 1) == text.size()
                   ? std::optional(std::expected<std::vector<unsigned char>, std::string>(bytes))
                   : std::nullopt;
    }
    while (true) {
        auto element = scan_byte(text, at);
        if (element.status == ByteScan::Irregular) {
            return std::nullopt;
        }
        if (element.status == ByteScan::Refused) {
            return std::unexpected(std::move(element.message));
        }
        bytes.push_back(element.value);
        at = skip_space(text, at);
        if (at >= text.size()) {
            return std::nullopt;
        }
        if (text[at] == ']') {
            break;
        }
        if (text[at] != ',') {
            return std::nullopt;
        }
        at = skip_space(text, at + 1);
    }
    if (skip_space(text, at + 1) != text.size()) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::expected<OrderedJson, std::string> read_record(std::string_view text,
                                                    const RecordSpec& shape) {
    return read_text(text, Expectation{Kind::Record, &shape});
}

std::expected<OrderedJson, std::string> read_record(const Json& value, const RecordSpec& shape) {
    return read_value(value, Expectation{Kind::Record, &shape});
}

std::expected<void, std::string> check_type(const Json& value, FieldType type,
                                            const RecordSpec* nested) {
    if (type == FieldType::Record && nested == nullptr) {
        return std::unexpected(std::string("no record description given"));
    }
    if (auto read = read_value(value, Expectation{kind_of(type), nested}); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return {};
}

std::expected<OrderedJson, std::string> read_document(std::string_view text) {
    return read_text(text, Expectation{Kind::Strict});
}

std::expected<std::vector<unsigned char>, std::string> read_byte_array(std::string_view text) {
    if (auto scanned = scan_byte_array(text)) {
        return std::move(*scanned);
    }
    // Rare: malformed text or an element that is not a number. The full reader words it.
    auto read = read_text(text, Expectation{Kind::Bytes}, false);
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    std::vector<unsigned char> bytes;
    bytes.reserve(read->size());
    for (const auto& item : *read) {
        bytes.push_back(item.get<unsigned char>());
    }
    return bytes;
}

std::expected<std::vector<RawMember>, std::string> split_object_members(std::string_view text) {
    if (auto members = scan_members(text, true)) {
        return std::move(*members);
    }
    // Malformed, not an object, or beyond the quick checks: the full reader decides and words
    // the fault; text it accepts has a shape the scan may trust.
    if (auto checked = read_text(text, Expectation{Kind::Members}); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return std::move(*scan_members(text, false));
}

}  // namespace velmora::json
