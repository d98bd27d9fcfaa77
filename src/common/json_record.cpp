#include "common/json_record.h"

#include <cstdint>
#include <iterator>
#include <utility>

#include "common/json_expectation.h"
#include "common/json_lone_surrogates.h"
#include "common/json_raw_scan.h"
#include "common/json_record_builder.h"
#include "common/json_syntax_faults.h"
#include "common/json_text_cursor.h"

// One record builder serves both inputs, so a document text and an already parsed command
// argument are checked by the same rules and refused with the same words.

namespace velmora::json {
namespace {

using detail::Cursor;
using detail::Expectation;
using detail::Kind;
using detail::kind_of;
using detail::Last;
using detail::lone_surrogates_replaced;
using detail::RecordBuilder;
using detail::Scalar;
using detail::scan_byte_array;
using detail::scan_members;
using detail::syntax_fault;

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

// A whole document (a file, a reply): an escape holding half of a surrogate pair reads as
// U+FFFD, so a reply cut inside a pair by its writer loses one character, not all of it.
std::expected<OrderedJson, std::string> read_whole(std::string_view text, Expectation root) {
    if (const auto mended = lone_surrogates_replaced(text)) {
        return read_text(*mended, root);
    }
    return read_text(text, root);
}

// ---------------------------------------------------------------------------------------------
// Reading an already parsed value

// Recurses only as deep as the builder allows: it refuses a container past its nesting limit
// before the walk descends into it, however deep the value itself goes.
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

}  // namespace

std::expected<OrderedJson, std::string> read_record(std::string_view text,
                                                    const RecordSpec& shape) {
    return read_whole(text, Expectation{Kind::Record, &shape});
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
    return read_whole(text, Expectation{Kind::Strict});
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

std::expected<std::vector<RawMember>, std::string> split_object_members(
    std::string_view text, std::span<const std::string_view> byte_keys) {
    if (!byte_keys.empty()) {
        // Any doubt (white space, an odd number, a malformed object) takes the general split,
        // which words faults as always; the byte values are then read on their own.
        if (auto members = scan_members(text, true, byte_keys)) {
            return std::move(*members);
        }
    }
    return split_object_members(text);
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
