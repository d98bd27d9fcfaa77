/*
 * Pins the answers of the JSON reader to the letter: the tables compare whole records and whole
 * error messages, positions included. Text goes through `read_record` and `read_document`, while
 * parsed values go through the other `read_record` overload and `check_type`, which answer without
 * a position. The specs at the top are shared by these tests and fix the field names, types and
 * order. The later tests cover `split_object_members`, which hands back values as source text, and
 * the nesting limit. A change in wording or in how columns are counted will therefore fail many
 * cases at once.
 */
#include "common/json_record.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::json {
namespace {

// A field given by name alone is a required string, so null for `text` is refused with "expected a
// string". The struct name appears in messages about input that is not a record. The cases keep
// pointers to these specs, so they live at namespace scope and outlast every case.
const RecordSpec kTranscription{"struct TranscriptionResponse", {{"text"}}};
// Field order matters in three ways: it is the order of the output, the order in which array
// elements are matched to fields, and the order in which missing fields are reported. When the
// second and third keys are both misspelt, the error names `klinickiNalaz`, the earlier of the
// two.
const RecordSpec kSummary{"struct SummarizationResponse",
                          {{"anamneza"}, {"klinickiNalaz"}, {"predlogTerapije"}}};
// The third item of a field marks it optional, so `selected_microphone` comes out as null whether
// it was null or absent. The final false turns off the array form: `[true,null]` is refused as a
// sequence although both elements would suit their fields.
const RecordSpec kSettings{
    "struct AppSettings",
    {{"summarization_enabled", FieldType::Bool}, {"selected_microphone", FieldType::String, true}},
    false};
const RecordSpec kInner{"struct Inner",
                        {{"id", FieldType::U32}, {"label", FieldType::String, true}}};
// `inner` points at `kInner` for its nested checks. Optional fields left out of the input are
// still written, so a text with just `name` and `inner` yields null for both `tags` and `enabled`.
const RecordSpec kOuter{"struct Outer",
                        {{"name"},
                         {"inner", FieldType::Record, false, &kInner},
                         {"tags", FieldType::StringArray, true},
                         {"enabled", FieldType::Bool, true}}};

struct TextCase {
    // Becomes the last part of the test's name, so it must be unique within its table and hold
    // only ASCII letters, digits and underscores, as GoogleTest demands.
    const char* name;
    const RecordSpec* shape;
    std::string text;
    std::string expected;  // the record as compact JSON, or the whole error message
    bool ok;
};

class ReadRecordText : public testing::TestWithParam<TextCase> {};

// Positions follow how far reading had come. A wrong scalar is reported at its last character: in
// `{"text":5}` that is column 9. A wrong map or sequence is reported before its bracket is
// consumed, so `{"text":{"a":1}}` gives column 8, the colon. A missing field is known only at the
// closing brace, column 12 in `{"Text":"a"}`. Trailing characters are reported at the first of
// them, not before it.
TEST_P(ReadRecordText, AnswersRecordOrExactMessage) {
    const auto& c = GetParam();
    // The explicit `string_view` selects the overload that reads text. A `std::string` also
    // converts to `Json`, and the overload taking that would treat the whole text as one string
    // value.
    const auto read = read_record(std::string_view(c.text), *c.shape);
    if (c.ok) {
        ASSERT_TRUE(read.has_value()) << read.error();
        // Comparing the compact text rather than a parsed value also checks the order of the
        // fields, that unknown keys are gone and that absent optional fields are written as null.
        EXPECT_EQ(compact(*read), c.expected);
    } else {
        ASSERT_FALSE(read.has_value()) << compact(*read);
        EXPECT_EQ(read.error(), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRecordText,
    testing::Values(
        TextCase{"object", &kTranscription, R"({"text":"a"})", R"({"text":"a"})", true},
        TextCase{"unknown_keys_skipped_whatever_their_value", &kTranscription,
                 R"({"n":5,"deep":{"text":1,"x":[{},[]]},"text":"a","z":null})", R"({"text":"a"})",
                 true},
        TextCase{"white_space_everywhere", &kTranscription, " \n\t{ \"text\" :\r\n \"a\" } \n",
                 R"({"text":"a"})", true},
        TextCase{"array_form", &kTranscription, R"(["a"])", R"({"text":"a"})", true},
        TextCase{"escaped_key_matches_after_unescaping", &kTranscription,
                 R"({"te\u0078t":"\u010d\n"})", R"({"text":"č\n"})", true},
        // Half a surrogate pair, as a writer cutting a string inside a pair leaves it, reads as
        // U+FFFD; whole pairs and escaped backslashes are what they were.
        TextCase{"lone_low_surrogate", &kTranscription, R"({"text":"pre \udc80 post"})",
                 "{\"text\":\"pre \uFFFD post\"}", true},
        TextCase{"lone_high_surrogate_at_the_end", &kTranscription, R"({"text":"pre \uD800"})",
                 "{\"text\":\"pre \uFFFD\"}", true},
        TextCase{"high_surrogate_before_a_letter", &kTranscription, R"({"text":"\ud800x"})",
                 "{\"text\":\"\uFFFDx\"}", true},
        TextCase{"high_surrogate_before_another_escape", &kTranscription,
                 R"({"text":"\ud800\u0041\ud800\n"})", "{\"text\":\"\uFFFDA\uFFFD\\n\"}", true},
        TextCase{"low_before_high", &kTranscription, R"({"text":"\udc80\ud800"})",
                 "{\"text\":\"\uFFFD\uFFFD\"}", true},
        TextCase{"high_then_a_whole_pair", &kTranscription, R"({"text":"\ud800\ud83c\udfa4"})",
                 "{\"text\":\"\uFFFD\U0001F3A4\"}", true},
        TextCase{"whole_pair", &kTranscription, R"({"text":"\ud83c\udfa4"})",
                 "{\"text\":\"\U0001F3A4\"}", true},
        TextCase{"escaped_backslash_before_u", &kTranscription, R"({"text":"\\udc80 \\\udc80"})",
                 "{\"text\":\"\\\\udc80 \\\\\uFFFD\"}", true},
        TextCase{"lone_surrogate_in_a_key", &kTranscription, R"({"\udc80":1,"text":"a"})",
                 R"({"text":"a"})", true},
        TextCase{"fault_after_a_lone_surrogate_keeps_its_column", &kTranscription,
                 R"({"text":"\udc80","text":"b"})", "duplicate field `text` at line 1 column 23",
                 false},
        TextCase{"key_case_matters", &kTranscription, R"({"Text":"a"})",
                 "missing field `text` at line 1 column 12", false},
        TextCase{"utf8_kept", &kTranscription, R"({"čž":1,"text":"Klinički šđčćž"})",
                 R"({"text":"Klinički šđčćž"})", true},
        TextCase{"fields_in_spec_order", &kSummary,
                 R"({"predlogTerapije":"c","anamneza":"a","klinickiNalaz":"b"})",
                 R"({"anamneza":"a","klinickiNalaz":"b","predlogTerapije":"c"})", true},
        TextCase{"empty_object", &kTranscription, "{}", "missing field `text` at line 1 column 2",
                 false},
        TextCase{"first_missing_in_field_order", &kSummary,
                 R"({"anamneza":"a","klinicki_nalaz":"b","predlog_terapije":"c"})",
                 "missing field `klinickiNalaz` at line 1 column 60", false},
        TextCase{"duplicate_after_key", &kTranscription, R"({"text":"a","text":"b"})",
                 "duplicate field `text` at line 1 column 18", false},
        TextCase{"duplicate_even_when_first_was_null", &kSettings,
                 R"({"selected_microphone":null,"selected_microphone":"m"})",
                 "duplicate field `selected_microphone` at line 1 column 49", false},
        TextCase{"null_for_required_string", &kTranscription, R"({"text":null})",
                 "invalid type: null, expected a string at line 1 column 12", false},
        TextCase{"integer_for_string", &kTranscription, R"({"text":5})",
                 "invalid type: integer `5`, expected a string at line 1 column 9", false},
        TextCase{"negative_for_string", &kTranscription, R"({"text":-5 })",
                 "invalid type: integer `-5`, expected a string at line 1 column 10", false},
        TextCase{"float_for_string", &kTranscription, R"({"text":1.5})",
                 "invalid type: floating point `1.5`, expected a string at line 1 column 11",
                 false},
        TextCase{"boolean_for_string", &kTranscription, R"({"text":true})",
                 "invalid type: boolean `true`, expected a string at line 1 column 12", false},
        TextCase{"map_for_string_reported_before_it", &kTranscription, R"({"text":{"a":1}})",
                 "invalid type: map, expected a string at line 1 column 8", false},
        TextCase{"sequence_for_string_reported_before_it", &kTranscription, R"({"text": [1]})",
                 "invalid type: sequence, expected a string at line 1 column 9", false},
        TextCase{"string_for_boolean", &kSettings, R"({"summarization_enabled":"yes"})",
                 "invalid type: string \"yes\", expected a boolean at line 1 column 30", false},
        TextCase{"position_on_later_line", &kTranscription, "{\n  \"text\": 1\n}",
                 "invalid type: integer `1`, expected a string at line 2 column 11", false},
        TextCase{"bare_string", &kTranscription, R"("")",
                 "invalid type: string \"\", expected struct TranscriptionResponse at line 1 "
                 "column 2",
                 false},
        TextCase{"bare_null", &kTranscription, "null",
                 "invalid type: null, expected struct TranscriptionResponse at line 1 column 4",
                 false},
        TextCase{"empty_array", &kTranscription, "[]",
                 "invalid length 0, expected struct TranscriptionResponse with 1 element at line "
                 "1 column 2",
                 false},
        TextCase{"short_array_plural", &kSummary, R"(["a"])",
                 "invalid length 1, expected struct SummarizationResponse with 3 elements at "
                 "line 1 column 5",
                 false},
        TextCase{"long_array", &kTranscription, R"(["a", "b"])",
                 "trailing characters at line 1 column 7", false},
        TextCase{"array_element_type", &kTranscription, "[1]",
                 "invalid type: integer `1`, expected a string at line 1 column 2", false},
        TextCase{"array_form_refused_where_not_allowed", &kSettings, "[true,null]",
                 "invalid type: sequence, expected struct AppSettings at line 1 column 0", false},
        TextCase{"trailing_value", &kTranscription, R"({"text":"a"} x)",
                 "trailing characters at line 1 column 14", false},
        TextCase{"second_document", &kSummary,
                 R"({"anamneza":"a","klinickiNalaz":"b","predlogTerapije":"c"}{})",
                 "trailing characters at line 1 column 59", false},
        TextCase{"trailing_white_space_is_fine", &kTranscription, "{\"text\":\"a\"}\r\n\t ",
                 R"({"text":"a"})", true},
        TextCase{"empty_text", &kTranscription, "", "EOF while parsing a value at line 1 column 0",
                 false},
        TextCase{"cut_off", &kTranscription, R"({"text":"a")",
                 "EOF while parsing an object at line 1 column 11", false},
        TextCase{"optional_missing_and_null", &kSettings, R"({"summarization_enabled":false})",
                 R"({"summarization_enabled":false,"selected_microphone":null})", true},
        TextCase{"optional_null", &kSettings,
                 R"({"selected_microphone":null,"summarization_enabled":true})",
                 R"({"summarization_enabled":true,"selected_microphone":null})", true},
        TextCase{"nested_normalised", &kOuter,
                 R"({"inner":{"label":"L","zzz":[1,{"q":2}],"id":7},"name":"n"})",
                 R"({"name":"n","inner":{"id":7,"label":"L"},"tags":null,"enabled":null})", true},
        TextCase{"nested_array_forms", &kOuter, R"(["n",[7,null],["a","b"],true])",
                 R"({"name":"n","inner":{"id":7,"label":null},"tags":["a","b"],"enabled":true})",
                 true},
        TextCase{"nested_out_of_range", &kOuter, R"({"name":"n","inner":{"id":-1}})",
                 "invalid value: integer `-1`, expected u32 at line 1 column 28", false},
        TextCase{"nested_missing_field", &kOuter, R"({"name":"n","inner":{}})",
                 "missing field `id` at line 1 column 22", false},
        TextCase{"nested_wrong_kind", &kOuter, R"({"name":"n","inner":"x"})",
                 "invalid type: string \"x\", expected struct Inner at line 1 column 23", false},
        TextCase{"sequence_element_type", &kOuter,
                 R"({"name":"n","inner":{"id":1},"tags":["a",2]})",
                 "invalid type: integer `2`, expected a string at line 1 column 42", false},
        TextCase{"sequence_expected", &kOuter, R"({"name":"n","inner":{"id":1},"tags":"a"})",
                 "invalid type: string \"a\", expected a sequence at line 1 column 39", false}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

struct ValueCase {
    const char* name;
    Json value;
    std::string expected;
    bool ok;
};

class ReadRecordValue : public testing::TestWithParam<ValueCase> {};

// A parsed value has no source position, so the messages end where the text reader would add a
// line and column. Array length also differs: the text reader stops at the first extra element
// with "trailing characters", while here the full length is known and four elements give "invalid
// length 4".
TEST_P(ReadRecordValue, SameChecksWithoutPosition) {
    const auto& c = GetParam();
    const auto read = read_record(c.value, kSummary);
    if (c.ok) {
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(compact(*read), c.expected);
    } else {
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.expected);
    }
}

// A braced list of pairs that each start with a string becomes an object, so `Json::array` spells
// out where an array is meant. In `wrong_type` the third field is missing as well, yet the message
// is about the integer in the first: a type error found on the way comes before the report of a
// missing field.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRecordValue,
    testing::Values(
        ValueCase{
            "object_with_extra_keys",
            Json{
                {"x", {1, 2}}, {"predlogTerapije", "c"}, {"anamneza", "a"}, {"klinickiNalaz", "b"}},
            R"({"anamneza":"a","klinickiNalaz":"b","predlogTerapije":"c"})", true},
        ValueCase{"array_form", Json::array({"a", "b", "c"}),
                  R"({"anamneza":"a","klinickiNalaz":"b","predlogTerapije":"c"})", true},
        ValueCase{"missing", Json{{"anamneza", "a"}}, "missing field `klinickiNalaz`", false},
        ValueCase{"wrong_type", Json{{"anamneza", 5}, {"klinickiNalaz", "b"}},
                  "invalid type: integer `5`, expected a string", false},
        ValueCase{"short_array", Json::array({"a"}),
                  "invalid length 1, expected struct SummarizationResponse with 3 elements", false},
        ValueCase{"long_array", Json::array({"a", "b", "c", "d"}),
                  "invalid length 4, expected fewer elements in array", false},
        ValueCase{"not_a_record", Json("x"),
                  "invalid type: string \"x\", expected struct SummarizationResponse", false}),
    [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

struct TypeCase {
    const char* name;
    Json value;
    FieldType type;
    // An empty text stands for success, so this table needs no separate flag as the record tables
    // do.
    std::string expected;  // empty: accepted
};

class CheckType : public testing::TestWithParam<TypeCase> {};

// Two kinds of failure are told apart: "invalid type" when the kind of value is wrong, and
// "invalid value" when an integer is of the right kind but outside the range of the target.
TEST_P(CheckType, NamesWhatCameAndWhatWasExpected) {
    const auto& c = GetParam();
    const auto checked = check_type(c.value, c.type);
    if (c.expected.empty()) {
        EXPECT_TRUE(checked.has_value()) << checked.error();
    } else {
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckType,
    testing::Values(
        TypeCase{"string_for_bool", "abc", FieldType::Bool,
                 "invalid type: string \"abc\", expected a boolean"},
        TypeCase{"string_escaped_as_debug_text", "a\"b\\c\nd\te\x01", FieldType::Bool,
                 R"(invalid type: string "a\"b\\c\nd\te\u{1}", expected a boolean)"},
        TypeCase{"null_for_bool", nullptr, FieldType::Bool,
                 "invalid type: null, expected a boolean"},
        TypeCase{"bool_for_string", true, FieldType::String,
                 "invalid type: boolean `true`, expected a string"},
        TypeCase{"unsigned_for_string", 5, FieldType::String,
                 "invalid type: integer `5`, expected a string"},
        TypeCase{"signed_for_string", -5, FieldType::String,
                 "invalid type: integer `-5`, expected a string"},
        TypeCase{"float_for_string", 1.5, FieldType::String,
                 "invalid type: floating point `1.5`, expected a string"},
        TypeCase{"map_for_string", Json::object(), FieldType::String,
                 "invalid type: map, expected a string"},
        TypeCase{"sequence_for_string", Json::array(), FieldType::String,
                 "invalid type: sequence, expected a string"},
        TypeCase{"negative_u32", -1, FieldType::U32, "invalid value: integer `-1`, expected u32"},
        TypeCase{"u32_max", 4294967295u, FieldType::U32, ""},
        TypeCase{"above_u32", 4294967296u, FieldType::U32,
                 "invalid value: integer `4294967296`, expected u32"},
        TypeCase{"i32_min", -2147483648, FieldType::I32, ""},
        TypeCase{"above_i32", 2147483648u, FieldType::I32,
                 "invalid value: integer `2147483648`, expected i32"},
        TypeCase{"negative_u64", -1, FieldType::U64, "invalid value: integer `-1`, expected u64"},
        TypeCase{"whole_float_for_u64", 1.0, FieldType::U64,
                 "invalid type: floating point `1.0`, expected u64"},
        TypeCase{"large_float_text", 1e20, FieldType::U64,
                 "invalid type: floating point `1e20`, expected u64"},
        TypeCase{"small_float_text", 1.5e-7, FieldType::U64,
                 "invalid type: floating point `1.5e-7`, expected u64"},
        TypeCase{"integer_for_f64", 5, FieldType::F64, ""},
        TypeCase{"string_for_f64", "5", FieldType::F64, "invalid type: string \"5\", expected f64"},
        TypeCase{"strings", Json::array({"a", "b"}), FieldType::StringArray, ""},
        TypeCase{"string_array_element", Json::array({"a", 1}), FieldType::StringArray,
                 "invalid type: integer `1`, expected a string"},
        TypeCase{"bytes_bounds", Json::array({0, 255}), FieldType::Bytes, ""},
        TypeCase{"byte_too_big", Json::array({1, 256}), FieldType::Bytes,
                 "invalid value: integer `256`, expected u8"},
        TypeCase{"bytes_not_array", "x", FieldType::Bytes,
                 "invalid type: string \"x\", expected a sequence"},
        TypeCase{"any", Json{{"a", {1, nullptr}}}, FieldType::Any, ""}),
    [](const testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

// Stands apart from the table because a record check needs the nested spec as a third argument,
// for which `TypeCase` has no place. The message then takes its expected part from the name in
// that spec.
TEST(CheckType, RecordUsesNestedDescription) {
    EXPECT_EQ(check_type(Json(3), FieldType::Record, &kTranscription).error(),
              "invalid type: integer `3`, expected struct TranscriptionResponse");
    EXPECT_TRUE(check_type(Json{{"text", "a"}}, FieldType::Record, &kTranscription).has_value());
}

struct SyntaxCase {
    const char* name;
    std::string text;
    std::string expected;
};

class ReadDocumentSyntax : public testing::TestWithParam<SyntaxCase> {};

// No spec is involved here, so what is tested is JSON grammar plus the refusal of repeated keys.
// If a faulty text is accepted, the failure prints the document that was read from it.
TEST_P(ReadDocumentSyntax, ReportsFaultWhereItIs) {
    const auto& c = GetParam();
    const auto read = read_document(c.text);
    ASSERT_FALSE(read.has_value()) << compact(*read);
    EXPECT_EQ(read.error(), c.expected);
}

// When the text runs out, the position is the last character consumed, and the message tells what
// was open: `[1` ends inside a list, but `[1,` still owes a value. Other faults point at the
// offending character, as in `[1,]` with the bracket at column 4. `tru` merely ends too soon,
// whereas `trux` goes wrong at its fourth character. `1e400` is read to its last digit before it
// proves too large. Keys are compared within one object: in `nested_duplicate_key` both array
// elements may have an `a`, and only the second `c` at column 30 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadDocumentSyntax,
    testing::Values(
        SyntaxCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"blank", "  \n ", "EOF while parsing a value at line 2 column 1"},
        SyntaxCase{"not_a_value", "x", "expected value at line 1 column 1"},
        SyntaxCase{"later_line", "\n\n  x", "expected value at line 3 column 3"},
        SyntaxCase{"open_object", "{", "EOF while parsing an object at line 1 column 1"},
        SyntaxCase{"open_array", "[", "EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"unfinished_array", "[1", "EOF while parsing a list at line 1 column 2"},
        SyntaxCase{"value_after_comma_missing", "[1,",
                   "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"trailing_comma_in_array", "[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"missing_comma_in_array", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"missing_colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
        SyntaxCase{"missing_comma_in_object", R"({"a":1 "b":2})",
                   "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"key_not_string", "{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"trailing_comma_in_object", R"({"a":1,})", "trailing comma at line 1 column 8"},
        SyntaxCase{"value_missing", R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        SyntaxCase{"key_after_comma_missing", R"({"a":1,)",
                   "EOF while parsing a value at line 1 column 7"},
        SyntaxCase{"unfinished_object", R"({"a":1)",
                   "EOF while parsing an object at line 1 column 6"},
        SyntaxCase{"unfinished_string", R"("abc)", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"invalid_escape", R"("\q")", "invalid escape at line 1 column 3"},
        SyntaxCase{"control_character", "\"a\x01\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                   "column 3"},
        SyntaxCase{"minus_alone", "-x", "invalid number at line 1 column 2"},
        SyntaxCase{"leading_zero", "01", "invalid number at line 1 column 2"},
        SyntaxCase{"number_out_of_range", "[1e400]", "number out of range at line 1 column 6"},
        SyntaxCase{"cut_literal", "tru", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"bad_literal", "trux", "expected ident at line 1 column 4"},
        SyntaxCase{"trailing_text", "{} x", "trailing characters at line 1 column 4"},
        SyntaxCase{"duplicate_key", R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
        SyntaxCase{"nested_duplicate_key", R"([{"a":1},{"a":1,"b":{"c":1,"c":2}}])",
                   "duplicate field `c` at line 1 column 30"}),
    [](const testing::TestParamInfo<SyntaxCase>& info) { return std::string(info.param.name); });

// The keys are deliberately out of alphabetical order, so a reader that sorted them would fail the
// text comparison.
TEST(ReadDocument, KeepsKeyOrderAndText) {
    const std::string text = R"({"b":1,"a":[true,null,"č",-2,1.5],"e":{}})";
    const auto read = read_document(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(compact(*read), text);
    // `parse_strict` must arrive at an equal value for the same text, which ties the two ways of
    // reading together.
    EXPECT_EQ(parse_strict(text).value(), *read);
}

TEST(SplitObjectMembers, SlicesValuesAsWritten) {
    const auto members =
        split_object_members(R"( {"a":1,"b" : [1, {"x":"]"}] ,"c":"q\"}" , "\u0064":{"k":[]}} )");
    ASSERT_TRUE(members.has_value()) << members.error();
    ASSERT_EQ(members->size(), 4u);
    EXPECT_EQ((*members)[0].key, "a");
    EXPECT_EQ((*members)[0].value_text, "1");
    EXPECT_EQ((*members)[1].key, "b");
    EXPECT_EQ((*members)[1].value_text, R"([1, {"x":"]"}])");
    EXPECT_EQ((*members)[2].key, "c");
    EXPECT_EQ((*members)[2].value_text, R"("q\"}")");
    EXPECT_EQ((*members)[3].key, "d");
    EXPECT_EQ((*members)[3].value_text, R"({"k":[]})");
}

// Unlike `read_document`, which refuses `{"a":1,"a":2}`, splitting keeps both members and leaves
// the choice between them to the caller.
TEST(SplitObjectMembers, KeepsRepeatedKeysInOrder) {
    const auto members = split_object_members(R"({"k":1,"k":2})");
    ASSERT_TRUE(members.has_value());
    ASSERT_EQ(members->size(), 2u);
    EXPECT_EQ((*members)[0].value_text, "1");
    EXPECT_EQ((*members)[1].value_text, "2");
    EXPECT_TRUE(split_object_members("{}")->empty());
}

// Values are checked while being sliced, not just skipped to a matching bracket: `{"a":[1,2}`
// fails at column 10, where the brace turns up inside the open list, and the lone minus in `[1,-]`
// is refused as well. Text that is not an object follows the usual rule for positions, column 0
// before an unread bracket and column 1 after the single digit.
TEST(SplitObjectMembers, RefusesMalformedOrNonObjectText) {
    EXPECT_EQ(split_object_members(R"({"a":1)").error(),
              "EOF while parsing an object at line 1 column 6");
    EXPECT_EQ(split_object_members(R"({"a":[1,2})").error(),
              "expected `,` or `]` at line 1 column 10");
    EXPECT_EQ(split_object_members(R"({"a":1} {})").error(),
              "trailing characters at line 1 column 9");
    EXPECT_EQ(split_object_members(R"({"a":1,})").error(), "trailing comma at line 1 column 8");
    EXPECT_EQ(split_object_members(R"({"\q":1})").error(), "invalid escape at line 1 column 4");
    EXPECT_EQ(split_object_members(R"({"a":[1,-]})").error(), "invalid number at line 1 column 10");
    EXPECT_EQ(split_object_members("[1]").error(),
              "invalid type: sequence, expected a map at line 1 column 0");
    EXPECT_EQ(split_object_members("5").error(),
              "invalid type: integer `5`, expected a map at line 1 column 1");
}

// `depth` arrays inside one another around `inner`.
std::string nested(std::size_t depth, std::string_view inner = "") {
    // With an empty `inner` the innermost array is `[]` and still counts as a level, so
    // `nested(128)` has 128 levels and not 127.
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// About 200 KB of brackets: deep enough to overflow the stack of any reader that recurses.
constexpr std::size_t kHostileDepth = 100'000;

TEST(Nesting, DocumentTextRefusesPastTheLimitWhereItStarts) {
    struct Case {
        const char* name;
        std::string text;
        const RecordSpec* shape;  // null: read as a plain document
        std::string expected;     // compact answer, or the error
        bool ok;
    };
    // Enclosing records use up levels. In `skipped_field_past` the record is the first, so the
    // 127th bracket after the five characters `{"x":` is one too many, at column 132. In
    // `inside_a_nested_record` two records are open after 45 characters, so the 126th bracket
    // fails, at column 171. Fields missing from the spec are held to the limit although their
    // values are dropped.
    const Case cases[] = {
        {"at_the_limit", nested(127, "1"), nullptr, nested(127, "1"), true},
        {"one_past", nested(128), nullptr, "recursion limit exceeded at line 1 column 128", false},
        {"hostile", nested(kHostileDepth), nullptr, "recursion limit exceeded at line 1 column 128",
         false},
        {"later_line", "\n  " + nested(200), nullptr,
         "recursion limit exceeded at line 2 column 130", false},
        // The record itself is one level: its unknown field may open 126 more.
        {"skipped_field_at_the_limit", R"({"x":)" + nested(126) + R"(,"text":"a"})",
         &kTranscription, R"({"text":"a"})", true},
        {"skipped_field_past", R"({"x":)" + nested(kHostileDepth) + R"(,"text":"a"})",
         &kTranscription, "recursion limit exceeded at line 1 column 132", false},
        {"inside_a_nested_record",
         R"({"name":"n","inner":{"id":1,"label":null,"x":)" + nested(200) + "}}", &kOuter,
         "recursion limit exceeded at line 1 column 171", false},
    };
    for (const auto& c : cases) {
        // All cases share one test body, so the trace is what names the failing one. A failed
        // `ASSERT` leaves the whole test and the cases after it do not run.
        SCOPED_TRACE(c.name);
        const auto read = c.shape == nullptr ? read_document(c.text)
                                             : read_record(std::string_view(c.text), *c.shape);
        if (c.ok) {
            ASSERT_TRUE(read.has_value()) << read.error();
            EXPECT_EQ(compact(*read), c.expected);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), c.expected);
        }
    }
}

TEST(Nesting, ParsedValueRefusesPastTheLimitWithoutOverflowingTheStack) {
    // The library builds and frees such a tree without recursing; only a walk over it could.
    const auto hostile = Json::parse(nested(kHostileDepth));
    // `x` is not a field of the spec, yet its depth still makes the record fail.
    const auto deep_field = Json::parse(R"({"text":"a","x":)" + nested(kHostileDepth) + "}");
    EXPECT_EQ(check_type(hostile, FieldType::Any).error(), "recursion limit exceeded");
    // The element check fails on the first inner array, so the type error is reported and not the
    // depth.
    EXPECT_EQ(check_type(hostile, FieldType::StringArray).error(),
              "invalid type: sequence, expected a string");
    EXPECT_EQ(read_record(deep_field, kTranscription).error(), "recursion limit exceeded");
    // The same limit holds for parsed values as for text: 127 levels pass and 128 do not.
    EXPECT_TRUE(check_type(Json::parse(nested(127)), FieldType::Any).has_value());
    EXPECT_EQ(check_type(Json::parse(nested(128)), FieldType::Any).error(),
              "recursion limit exceeded");
}

}  // namespace
}  // namespace velmora::json
