#pragma once

// What a value of a record must be, and the check of one scalar against it.

#include <expected>
#include <string>

#include "common/json.h"
#include "common/json_fault_messages.h"
#include "common/json_record.h"

namespace velmora::json::detail {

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

Kind kind_of(FieldType type);

Expectation expectation_of(const FieldSpec& field);

// What a message says was expected: "a string", "u32", "struct Inner", "a sequence".
std::string expected_text(const Expectation& expect);

// A scalar checked against a scalar kind; answers the message without position.
std::expected<OrderedJson, std::string> convert(Scalar&& value, const Expectation& expect);

}  // namespace velmora::json::detail
