#include "text_insertion/value_route.h"

#include <fmt/format.h>

#include <string>

#include "text_insertion/field_reading.h"
#include "text_insertion/one_line_text.h"
#include "text_insertion/uia_log.h"

namespace velmora::text_insertion {
namespace {

// After a change failed with an unknown outcome: answers true when it arrived late (a
// success), false when the old value is still there (the typing route goes on), else the
// failure, since nothing more may go in while the change could still land.
std::expected<ValueRouteEnd, InsertionFailure> settle_unconfirmed_change(
    const FieldReader& reader, const std::string& before, const std::string& addition) {
    auto back = read_back(reader, before, addition, "Value Pattern change");
    if (back) {
        return *back ? ValueRouteEnd::Shown : ValueRouteEnd::TypeInstead;
    }
    uia_log()->error("📝 [TEXT] ❌ Value Pattern change could not be confirmed, {}", back.error());
    return std::unexpected(
        InsertionFailure{fmt::format("Value change could not be confirmed, {}", back.error()),
                         UnresolvedInsertion{reader.element.identity(), before, addition, {}}});
}

// A change the field answered: it counts once the field shows it. A field exactly as before
// after the change's bound took nothing: typing goes on.
std::expected<ValueRouteEnd, InsertionFailure> confirm_change(const FieldReader& reader,
                                                              const std::string& before,
                                                              const std::string& addition) {
    auto shown = confirm_addition(reader, before, addition);
    if (shown) {
        return ValueRouteEnd::Shown;
    }
    if (auto now = read_field(reader); now && *now == before) {
        uia_log()->warn(
            "📝 [TEXT] ⚠️ The field answered the change but shows nothing of it; typing "
            "instead");
        return ValueRouteEnd::NothingArrived;
    }
    return std::unexpected(
        InsertionFailure{fmt::format("Value change not confirmed: {}", shown.error()),
                         UnresolvedInsertion{reader.element.identity(), before, addition, {}}});
}

// A change that failed: settled when its outcome is unknown, else the typing route goes on.
std::expected<ValueRouteEnd, InsertionFailure> after_failed_change(const FieldReader& reader,
                                                                   const AutomationError& error,
                                                                   const std::string& before,
                                                                   const std::string& addition) {
    uia_log()->warn("📝 [TEXT] ⚠️ Value Pattern failed: {}", error_text(error));
    if (!error.outcome_unknown) {
        return ValueRouteEnd::TypeInstead;
    }
    return settle_unconfirmed_change(reader, before, addition);
}

}  // namespace

std::expected<ValueRouteEnd, InsertionFailure> append_through_value(const FieldReader& reader,
                                                                    std::string_view text) {
    const auto log = uia_log();
    auto& element = reader.element;
    auto pattern = element.value_pattern();
    if (!pattern) {
        return ValueRouteEnd::TypeInstead;
    }
    log->info("📝 [TEXT] 🔄 Trying Value Pattern...");
    auto current = (*pattern)->value();
    if (!current) {
        log->warn("📝 [TEXT] ⚠️ Value Pattern failed: {}", error_text(current.error()));
        if (!current.error().outcome_unknown) {
            return ValueRouteEnd::TypeInstead;
        }
        // A field too slow to answer a read may be busy with earlier work; typing into it is
        // safe only once it answers again.
        if (auto again = read_field(reader); !again) {
            log->error("📝 [TEXT] ❌ Field did not answer a read in time");
            return failed(
                fmt::format("Field did not answer in time: {}", error_text(again.error())));
        }
        log->info("📝 [TEXT] Field answered a second read, trying the other ways");
        return ValueRouteEnd::TypeInstead;
    }
    log->info("📝 [TEXT] Current field value: ({} bytes)", current->size());
    if (current->find(kObjectReplacement) != std::string::npos) {
        // A rich-text editor's paragraphs stand in its value as objects: text put at the
        // value's end would land outside them. Keys put it at the end of the last paragraph.
        log->info("📝 [TEXT] The field holds embedded objects; typing instead");
        return ValueRouteEnd::TypeInstead;
    }
    // A field of one line gets the note as one line, as typing would give it: a raw line break
    // there is kept as a stray character by some fields and dropped without a blank by others.
    const std::string note =
        element.is_multi_line().value_or(false) ? std::string(text) : one_line_text(text);
    const std::string addition = current->empty() ? note : " " + note;

    // At the end as the field then is: the rest of the field, the keys a user typed since the
    // read, and the user's caret stay.
    auto inserted = (*pattern)->insert_text(kAtTheEnd, addition);
    if (inserted) {
        log->info("📝 [TEXT] ✅ Text inserted at the field's end using Value Pattern");
        return confirm_change(reader, *current, addition);
    }
    if (inserted.error().code != kErrorNoInterface) {
        return after_failed_change(reader, inserted.error(), *current, addition);
    }
    // The field takes only whole values.
    auto set = (*pattern)->set_value(*current + addition);
    if (!set) {
        return after_failed_change(reader, set.error(), *current, addition);
    }
    log->info("📝 [TEXT] ✅ Text set successfully using Value Pattern");
    return confirm_change(reader, *current, addition);
}

}  // namespace velmora::text_insertion
