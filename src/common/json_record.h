#pragma once

// Reading of the program's JSON records (settings, session, window state, backend replies,
// command arguments) with the messages users and logs see for a bad record, for example
// "missing field `text` at line 1 column 2" or
// "invalid type: string \"yes\", expected a boolean at line 1 column 30".

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace velmora::json {

enum class FieldType {
    String,       // "a string"
    Bool,         // "a boolean"
    I32,          // "i32"
    U32,          // "u32"
    U64,          // "u64"
    F64,          // "f64"
    Record,       // "struct <name>" of the nested record
    StringArray,  // "a sequence" of strings
    Bytes,        // "a sequence" of integers 0..255 (u8 each)
    Any,          // any JSON value, taken as it is
};

struct RecordSpec;

struct FieldSpec {
    std::string_view key;
    FieldType type = FieldType::String;
    // Optional fields may be missing or null; both read as null.
    bool optional = false;
    const RecordSpec* nested = nullptr;  // for FieldType::Record
};

struct RecordSpec {
    // Description used in messages: "struct TranscriptionResponse".
    std::string_view description;
    std::vector<FieldSpec> fields;
    // Whether a JSON array of the field values in field order is accepted as well.
    bool accept_array_form = true;
};

// Reads a whole document (a file's text or a reply body) as one record: the value must be an
// object (or, where allowed, an array) of the record; keys outside it are skipped; a field
// key given twice is refused; nothing but white space may follow. Answers an object holding
// every field of the record in field order (missing optional fields as null), or the message with
// " at line L column C" appended. An escape of half a surrogate pair with no other half beside
// it ("\udc80") reads as U+FFFD.
std::expected<OrderedJson, std::string> read_record(std::string_view text, const RecordSpec& shape);

// The same checks on an already parsed value (a command argument): messages carry no position.
std::expected<OrderedJson, std::string> read_record(const Json& value, const RecordSpec& shape);

// Checks one value against a field type, as command arguments are checked. Answers the
// message without position, such as "invalid type: string \"x\", expected a boolean".
std::expected<void, std::string> check_type(const Json& value, FieldType type,
                                            const RecordSpec* nested = nullptr);

// Parses one whole JSON document refusing duplicate keys in any object and trailing text; half
// a surrogate pair reads as U+FFFD, as in read_record.
std::expected<OrderedJson, std::string> read_document(std::string_view text);

// Decodes a JSON array of integers 0..255 into bytes straight from its text, without a tree
// per element; `text` is the array itself. Message as check_type for FieldType::Bytes.
std::expected<std::vector<unsigned char>, std::string> read_byte_array(std::string_view text);

struct RawMember {
    std::string key;              // unescaped
    std::string_view value_text;  // the member's value exactly as written, no white space around
    // The value read as bytes while splitting, when its key was asked for as a byte array and
    // its text is in JSON.stringify's plain form; read_byte_array(value_text) would answer the
    // same.
    std::optional<std::vector<unsigned char>> bytes;
};

// Splits one JSON object's text into its members without building values, so a command
// argument holding megabytes of audio can be decoded on its own. Keys given twice are kept
// twice, in order. Fails with a syntax message (with position) on malformed text or when the
// text is not one object.
std::expected<std::vector<RawMember>, std::string> split_object_members(std::string_view text);

// The same, reading the values of `byte_keys` into bytes in the same pass where they are plain
// byte arrays, so megabytes of audio are gone over once. Answers exactly what the split above
// answers, plus those bytes.
std::expected<std::vector<RawMember>, std::string> split_object_members(
    std::string_view text, std::span<const std::string_view> byte_keys);

}  // namespace velmora::json
