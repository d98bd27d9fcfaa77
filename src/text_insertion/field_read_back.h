#pragma once

#include <chrono>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "text_insertion/automation.h"

namespace velmora::text_insertion {

// Which of the element's patterns a field is read through: the one its text went in by.
enum class ReadThrough { Value, Text };

// What a field is read back through: the element, or the element focused now once the
// element's reference went stale with its connection (the field itself lives on).
struct FieldReader {
    Automation& automation;
    Element& element;
    Clock& clock;
    std::stop_token stop;
    ReadThrough through = ReadThrough::Value;
};

AutomationResult<std::string> read_field(const FieldReader& reader);

// What a field read back holds against what it held before `addition` went in at a position: a
// user may have typed into it meanwhile, so the earlier text counts as kept when all of it is
// still there in order, whatever came between.
enum class FieldHolds {
    Before,    // the earlier text, without the addition
    Addition,  // the earlier text and the addition, whole and once
    Other,     // anything else: the earlier text lost, the addition in part or twice
};
FieldHolds compare_field(std::string_view now, std::string_view before, std::string_view addition);

// What the field holds, said without its text (which is clinical): for failure texts.
std::string describe_field(std::string_view now, std::string_view before,
                           std::string_view addition);

// Where a change whose outcome is unknown stands. It may still land, so before anything else
// goes in the field is read back, again and again while it cannot be read, for a while; the
// application answers its calls in order, so a read sees the change if the change was taken at
// all. Answers true when it arrived, false when the field is as it was before it, else why
// neither can be told. `what` names it in the log.
std::expected<bool, std::string> read_back(const FieldReader& reader, const std::string& before,
                                           const std::string& addition, std::string_view what);

// How long a field is given to show the addition once it went in: keys are taken one by one, by a
// busy page between its scripts' runs, so the bound grows with the addition's length.
std::chrono::milliseconds confirmation_bound(std::string_view addition);

// Reads the field back until it holds the earlier text and the addition, within
// confirmation_bound; else answers what it holds.
std::expected<void, std::string> confirm_addition(const FieldReader& reader,
                                                  const std::string& before,
                                                  const std::string& addition);

}  // namespace velmora::text_insertion
