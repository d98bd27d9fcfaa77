/*
 * Turns a stream of parse events into one OrderedJson value, checking each part against an
 * Expectation as it arrives. Open containers live on the frames_ stack, whose top frame decides
 * what the next value must be. A kept scalar goes straight to complete(); a kept container pushes
 * a frame, which its closing event pops and passes to complete() as a value of the parent. With no
 * frame left, the value becomes result_. Dropped values bypass complete(). A refusal does not
 * unwind frames_ or depth_, so no further events may follow it.
 */
#include "common/json_record_builder.h"

#include <fmt/format.h>

#include <algorithm>

namespace velmora::json::detail {
namespace {

OrderedJson to_json(Scalar&& value) {
    struct ToJson {
        OrderedJson operator()(std::nullptr_t) const { return nullptr; }
        OrderedJson operator()(bool b) const { return b; }
        OrderedJson operator()(std::int64_t i) const { return i; }
        OrderedJson operator()(std::uint64_t u) const { return u; }
        OrderedJson operator()(double d) const { return d; }
        // The visited value is an lvalue, so a non-const reference is needed to move the text out;
        // with a const reference std::move would copy it.
        OrderedJson operator()(std::string& s) const { return std::move(s); }
    };
    return std::visit(ToJson{}, value);
}

}  // namespace

// Any and Strict keep the scalar unchanged, and the other kinds send it through convert(). A Skip
// scalar returns before complete(), so the record slot it belongs to keeps its default null.
bool RecordBuilder::on_scalar(Scalar&& value) {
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
    // Null is accepted here before convert() can judge it against the field's kind. Where the
    // expectation is not optional, null goes on to convert() like other scalars.
    if (std::holds_alternative<std::nullptr_t>(value) && expect->optional) {
        return complete(nullptr);
    }
    auto converted = convert(std::move(value), *expect);
    if (!converted) {
        return fail(converted.error(), Anchor::After);
    }
    return complete(std::move(*converted));
}

bool RecordBuilder::on_start_object() {
    // Counted before the skip test, so containers inside a dropped value use up nesting too. With
    // kMaxNesting at 127, the 128th open container is refused.
    if (!enter_container()) {
        return false;
    }
    if (enter_skipped()) {
        return true;
    }
    const auto expect = next_expectation();
    if (!expect) {
        return false;
    }
    switch (expect->kind) {
        case Kind::Skip:
        case Kind::Members:
            // Members checks only that an object starts here. Its content is dropped, and since a
            // Skipped frame closes without complete(), the field ends up null.
            frames_.emplace_back(Skipped{});
            return true;
        case Kind::Record: {
            const auto count = expect->record->fields.size();
            // Slots follow the field order of the shape, not the order of arrival. The seen flags
            // tell a field that had its key from one still at its default null.
            frames_.emplace_back(ObjectRecord{expect->record, std::vector<OrderedJson>(count),
                                              std::vector<bool>(count, false), std::nullopt});
            return true;
        }
        case Kind::Any:
        case Kind::Strict:
            // Each nested container gets its own Tree frame with its own key, so the parent's
            // pending key survives until the child completes.
            frames_.emplace_back(Tree{expect->kind == Kind::Strict, OrderedJson::object(), {}});
            return true;
        default:
            return fail(invalid_type("map", expected_text(*expect)), Anchor::Before);
    }
}

bool RecordBuilder::on_start_array() {
    if (!enter_container()) {
        return false;
    }
    if (enter_skipped()) {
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
            // The frame carries the element kind, so each number is converted as U8 on its own and
            // a nested container is refused.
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

bool RecordBuilder::on_key(std::string key) {
    if (auto* record = top<ObjectRecord>()) {
        const auto& fields = record->shape->fields;
        const auto found = std::find_if(fields.begin(), fields.end(),
                                        [&](const FieldSpec& field) { return field.key == key; });
        if (found == fields.end()) {
            // With no current field the coming value is dropped. Unknown keys are not recorded, so
            // they may repeat.
            record->current.reset();
            return true;
        }
        const auto index = static_cast<std::size_t>(found - fields.begin());
        // Checked at the key, so a repeat is refused before its value could replace the first one.
        if (record->seen[index]) {
            return fail(fmt::format("duplicate field `{}`", key), Anchor::After);
        }
        record->seen[index] = true;
        record->current = index;
        return true;
    }
    if (auto* tree = top<Tree>()) {
        // Only a strict tree refuses a repeated key. Otherwise the later value wins:
        // `{"a":1,"a":2}` ends with 2 under "a".
        if (tree->strict && tree->value.contains(key)) {
            return fail(fmt::format("duplicate field `{}`", key), Anchor::After);
        }
        tree->key = std::move(key);
    }
    return true;
}

bool RecordBuilder::on_end_object() {
    // Balances enter_container(), and must precede the early return because skipped containers
    // were counted as well.
    --depth_;
    if (leave_skipped()) {
        return true;
    }
    if (auto* record = top<ObjectRecord>()) {
        OrderedJson out = OrderedJson::object();
        const auto& fields = record->shape->fields;
        // Walking the shape gives the output its declared order, and the first required field
        // without a key is the one named. With "a" required and "b" optional, `{"a":1}` becomes
        // "a" 1 and "b" null.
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
        // Popping first makes the parent the top frame, which is where complete() stores the
        // value. It also ends the life of `record`, so nothing may read it afterwards.
        frames_.pop_back();
        return complete(std::move(out));
    }
    return finish_tree();
}

bool RecordBuilder::on_end_array() {
    --depth_;
    if (leave_skipped()) {
        return true;
    }
    if (auto* record = top<ArrayRecord>()) {
        const auto& fields = record->shape->fields;
        // Optional fields get no leniency in array form: `[1,2]` for three fields is refused with
        // length 2.
        if (record->started < fields.size()) {
            return fail(fmt::format("invalid length {}, expected {} with {} element{}",
                                    record->started, record->shape->description, fields.size(),
                                    fields.size() == 1 ? "" : "s"),
                        Anchor::After);
        }
        // Reached only without a cursor, since next_expectation() otherwise refuses the first
        // surplus value. Surplus values are dropped but still counted, so four values for two
        // fields report length 4.
        if (record->started > fields.size()) {
            return fail(
                fmt::format("invalid length {}, expected fewer elements in array", record->started),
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

// Has a side effect: for an ArrayRecord it counts the element, so it must run exactly once per
// value. An empty answer means fail() has already set error_.
std::optional<Expectation> RecordBuilder::next_expectation() {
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

bool RecordBuilder::enter_skipped() {
    auto* skipped = top<Skipped>();
    if (skipped == nullptr) {
        return false;
    }
    ++skipped->depth;
    return true;
}

bool RecordBuilder::enter_container() {
    if (depth_ >= kMaxNesting) {
        return fail("recursion limit exceeded", Anchor::At);
    }
    ++depth_;
    return true;
}

bool RecordBuilder::leave_skipped() {
    auto* skipped = top<Skipped>();
    if (skipped == nullptr) {
        return false;
    }
    // The depth starts at 1 for the dropped container itself. For `[[1],2]` it goes 1, 2, 1, 0,
    // and the frame is popped at the outer bracket.
    if (--skipped->depth == 0) {
        frames_.pop_back();
    }
    return true;
}

bool RecordBuilder::complete(OrderedJson value) {
    if (frames_.empty()) {
        result_ = std::move(value);
        return true;
    }
    if (auto* record = top<ObjectRecord>()) {
        // `current` is set here, because a value under an unknown key is dropped and does not come
        // this way.
        record->values[*record->current] = std::move(value);
    } else if (auto* record = top<ArrayRecord>()) {
        // next_expectation() has already counted this element, so the first one finds `started` at
        // 1 and lands in slot 0.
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

bool RecordBuilder::finish_tree() {
    auto* tree = top<Tree>();
    if (tree == nullptr) {
        return true;
    }
    auto value = std::move(tree->value);
    frames_.pop_back();
    return complete(std::move(value));
}

bool RecordBuilder::fail(std::string message, Anchor anchor) {
    error_ = std::move(message);
    if (cursor_ != nullptr) {
        // For the `[` in `{"a": [1]}`, with the key as the last token reported, token_begin()
        // steps over the colon and space to 6: Before gives 6 and At gives 7.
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

}  // namespace velmora::json::detail
