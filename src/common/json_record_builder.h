#pragma once

// Builds the answer of the record reader from parse events, whether they come from the event
// parser reading a document text or from a walk over an already parsed value.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/json_expectation.h"
#include "common/json_fault_messages.h"
#include "common/json_record.h"
#include "common/json_text_cursor.h"

namespace velmora::json::detail {

// Containers open inside one another at most; the next one is refused as the Rust reader
// refuses it, so that no reader, walk or copy of a value recurses without bound.
inline constexpr std::size_t kMaxNesting = 127;

class RecordBuilder {
  public:
    // `cursor` is null for an already parsed value: messages then carry no position, and an
    // array form with too many values is reported by its length.
    RecordBuilder(Expectation root, const Cursor* cursor) : root_(root), cursor_(cursor) {}

    // Each answers false once the value is refused; error() then holds the message.
    bool on_scalar(Scalar&& value);
    bool on_start_object();
    bool on_start_array();
    bool on_key(std::string key);
    bool on_end_object();
    bool on_end_array();

    const std::string& error() const { return error_; }
    OrderedJson take_result() { return std::move(result_); }

  private:
    // Where a fault is reported: after the token, before it (a container whose opening bracket
    // the reader only peeked at), or at its first byte.
    enum class Anchor { After, Before, At };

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
    std::optional<Expectation> next_expectation();
    // A container opening or closing inside a value being dropped only moves its depth; each
    // answers whether that was the case.
    bool enter_skipped();
    bool leave_skipped();
    // Counts a container that opens, refusing one past kMaxNesting, skipped ones included.
    bool enter_container();
    bool complete(OrderedJson value);
    bool finish_tree();
    bool fail(std::string message, Anchor anchor);

    Expectation root_;
    const Cursor* cursor_;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    OrderedJson result_;
    std::string error_;
};

}  // namespace velmora::json::detail
