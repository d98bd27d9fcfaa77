/*
 * Checks how decode_arguments turns a command's JSON argument text, and byte arrays handed over
 * beside it, into typed values or one error text. Table rows pair an input with its outcome, and a
 * parameterized test decodes the row and compares; single tests cover what a row can't show, such
 * as moved storage or a second take. Errors are compared whole, so wording, key names and columns
 * are all fixed here. A result has to be known to hold a value, or an error, before that side is
 * read, hence the assertions ahead of the accesses.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shell/command.h"
#include "support/command_definition.h"

namespace velmora::shell {
namespace {

using json::FieldType;

// A reference, so `&kRequest` in the definitions below is the address of the shared object itself
// and not of a copy in this file.
const auto& kRequest = test_support::kSummarizationRequest;
constexpr auto command = test_support::command_definition;

// One required boolean. A field's third value, left out here, makes it optional when true.
const CommandDefinition kSetRecording =
    command("set_recording_state", {{"recording", FieldType::Bool}});

// About 200 KB of brackets inside one another, as a hostile page may send.
const std::string kDeepBrackets = std::string(100'000, '[') + std::string(100'000, ']');

struct RefusalCase {
    // Becomes the end of the test's name, so it must be unique in its table and hold only letters,
    // digits and underscores, as GoogleTest demands.
    const char* name;
    // Held by value, but a Record field in it only points to its record description, which has to
    // outlive the tests.
    CommandDefinition definition;
    std::string arguments;
    std::string error;
};

class DecodeArgumentsRefusal : public testing::TestWithParam<RefusalCase> {};

// Covers the refusals that come from the text alone. Depth is refused even where the value would
// be dropped: `extra` is no field of the record, yet its brackets still give the recursion error.
// Those brackets are balanced and so valid JSON; the nesting alone causes the refusal.
TEST_P(DecodeArgumentsRefusal, AnswersThePagesText) {
    const auto& c = GetParam();
    const auto decoded = decode_arguments(c.definition, c.arguments);
    // Ends the test if decoding succeeded, since there would then be no error to read in the next
    // line.
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
}

// Empty text counts as an object without keys, and a key in another case as an unknown one, so
// both end as a missing key. Of two wrong values the one declared first is reported: `second`
// stands first in the text, yet the error names `first`. Syntax errors carry a column:
// `{"recording":` has 13 characters, so the text ends at column 13. In deep_and_malformed brackets
// follow those 13, and column 140 is the 127th of them, which is level 128 counting the object
// around them.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeArgumentsRefusal,
    testing::Values(
        RefusalCase{"missing_required", kSetRecording, "{}",
                    "command set_recording_state missing required key recording"},
        RefusalCase{"no_argument_text", kSetRecording, "",
                    "command set_recording_state missing required key recording"},
        RefusalCase{"key_case_matters", kSetRecording, R"({"Recording":true})",
                    "command set_recording_state missing required key recording"},
        RefusalCase{"wrong_type", kSetRecording, R"({"recording":"true"})",
                    "invalid args `recording` for command `set_recording_state`: invalid type: "
                    "string \"true\", expected a boolean"},
        RefusalCase{"null_for_required", kSetRecording, R"({"recording":null})",
                    "invalid args `recording` for command `set_recording_state`: invalid type: "
                    "null, expected a boolean"},
        RefusalCase{"first_failing_in_spec_order",
                    command("c", {{"first", FieldType::String}, {"second", FieldType::U32}}),
                    R"({"second":-1,"first":1})",
                    "invalid args `first` for command `c`: invalid type: integer `1`, expected "
                    "a string"},
        RefusalCase{"bad_byte", command("transcribe", {{"audioData", FieldType::Bytes}}),
                    R"({"audioData":[1,256]})",
                    "invalid args `audioData` for command `transcribe`: invalid value: integer "
                    "`256`, expected u8"},
        RefusalCase{"bytes_not_array", command("transcribe", {{"audioData", FieldType::Bytes}}),
                    R"({"audioData":"AAEC"})",
                    "invalid args `audioData` for command `transcribe`: invalid type: string "
                    "\"AAEC\", expected a sequence"},
        RefusalCase{"record_missing_field",
                    command("summarize", {{"request", FieldType::Record, false, &kRequest}}),
                    R"({"request":{"txt":"a"}})",
                    "invalid args `request` for command `summarize`: missing field `text`"},
        RefusalCase{"record_wrong_kind",
                    command("summarize", {{"request", FieldType::Record, false, &kRequest}}),
                    R"({"request":"a"})",
                    "invalid args `request` for command `summarize`: invalid type: string "
                    "\"a\", expected struct SummarizationRequest"},
        RefusalCase{"malformed_text", kSetRecording, R"({"recording":)",
                    "invalid args `recording` for command `set_recording_state`: EOF while "
                    "parsing a value at line 1 column 13"},
        RefusalCase{"deep_value", command("menu", {{"items", FieldType::Any}}),
                    R"({"items":)" + kDeepBrackets + "}",
                    "invalid args `items` for command `menu`: recursion limit exceeded"},
        RefusalCase{"deep_unknown_field_of_a_record",
                    command("summarize", {{"request", FieldType::Record, false, &kRequest}}),
                    R"({"request":{"text":"a","extra":)" + kDeepBrackets + "}}",
                    "invalid args `request` for command `summarize`: recursion limit exceeded"},
        RefusalCase{"deep_and_malformed", kSetRecording, R"({"recording":)" + kDeepBrackets,
                    "invalid args `recording` for command `set_recording_state`: recursion "
                    "limit exceeded at line 1 column 140"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A recording's argument: the plain form JSON.stringify writes is read in one quick pass, any
// other text by the general reader; both must answer the same bytes and the same texts.
struct ByteArgumentCase {
    const char* name;
    std::string arguments;
    // Left empty in refused rows, where it is not compared.
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty: decoded
};

class DecodeByteArgument : public testing::TestWithParam<ByteArgumentCase> {};

// The definition also declares an optional `language`, so a row can put another member ahead of
// the bytes. Only the answer is compared; it does not show which of the two readers produced it.
TEST_P(DecodeByteArgument, AnswersTheSameWhicheverPathReadsIt) {
    const auto& c = GetParam();
    auto decoded = decode_arguments(command("transcribe", {{"audioData", FieldType::Bytes},
                                                           {"language", FieldType::String, true}}),
                                    c.arguments);
    if (c.error.empty()) {
        // The streamed text is evaluated only when the assertion fails, which is just when there
        // is an error to show.
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        // take_bytes gives the bytes away, which is why `decoded` is not const here.
        EXPECT_EQ(decoded->take_bytes("audioData"), c.bytes);
    } else {
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), c.error);
    }
}

// Shared start of the errors below. It names audioData even when the syntax fault lies in another
// member, as in the last row, where the fault is inside `x`.
const std::string kBad = "invalid args `audioData` for command `transcribe`: ";

// The array's bracket is at column 14, so its elements start at 15. In `[0255]` the digit after
// the zero, at 16, makes the number invalid; in `[1,2,]` the bracket after the last comma is at
// 19; in `[1,2}` the brace is at 18. A number with a fraction or an exponent is floating point,
// even 1e2, whose value 100 would fit, and so is the long run of nines, too large for an integer.
// `-0` is accepted as 0, and the later of two equal keys wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeByteArgument,
    testing::Values(
        ByteArgumentCase{"plain_every_width",
                         R"({"audioData":[0,9,10,99,100,255]})",
                         {0, 9, 10, 99, 100, 255},
                         ""},
        ByteArgumentCase{"plain_empty", R"({"audioData":[]})", {}, ""},
        ByteArgumentCase{
            "plain_among_others", R"({"language":"sr","audioData":[7,8]})", {7, 8}, ""},
        ByteArgumentCase{"white_space", R"({"audioData": [ 1 , 2 ] })", {1, 2}, ""},
        ByteArgumentCase{"minus_zero", R"({"audioData":[-0]})", {0}, ""},
        ByteArgumentCase{"repeated_key_last_wins", R"({"audioData":[1],"audioData":[2]})", {2}, ""},
        ByteArgumentCase{"fraction",
                         R"({"audioData":[1.5]})",
                         {},
                         kBad + "invalid type: floating point `1.5`, expected u8"},
        ByteArgumentCase{"exponent",
                         R"({"audioData":[1e2]})",
                         {},
                         kBad + "invalid type: floating point `100.0`, expected u8"},
        ByteArgumentCase{"leading_zero",
                         R"({"audioData":[0255]})",
                         {},
                         kBad + "invalid number at line 1 column 16"},
        ByteArgumentCase{"above_range",
                         R"({"audioData":[1,2,256]})",
                         {},
                         kBad + "invalid value: integer `256`, expected u8"},
        ByteArgumentCase{"four_digits",
                         R"({"audioData":[1000]})",
                         {},
                         kBad + "invalid value: integer `1000`, expected u8"},
        ByteArgumentCase{"negative",
                         R"({"audioData":[-1]})",
                         {},
                         kBad + "invalid value: integer `-1`, expected u8"},
        ByteArgumentCase{"beyond_any_integer",
                         R"({"audioData":[99999999999999999999]})",
                         {},
                         kBad + "invalid type: floating point `1e20`, expected u8"},
        ByteArgumentCase{
            "nested", R"({"audioData":[[1]]})", {}, kBad + "invalid type: sequence, expected u8"},
        ByteArgumentCase{"text_element",
                         R"({"audioData":["1"]})",
                         {},
                         kBad + "invalid type: string \"1\", expected u8"},
        ByteArgumentCase{"null_element",
                         R"({"audioData":[null]})",
                         {},
                         kBad + "invalid type: null, expected u8"},
        ByteArgumentCase{
            "null", R"({"audioData":null})", {}, kBad + "invalid type: null, expected a sequence"},
        ByteArgumentCase{"trailing_comma_after_plain_elements",
                         R"({"audioData":[1,2,]})",
                         {},
                         kBad + "trailing comma at line 1 column 19"},
        ByteArgumentCase{"object_closes_the_array",
                         R"({"audioData":[1,2})",
                         {},
                         kBad + "expected `,` or `]` at line 1 column 18"},
        ByteArgumentCase{"object_never_closed",
                         R"({"audioData":[1,2])",
                         {},
                         kBad + "EOF while parsing an object at line 1 column 18"},
        ByteArgumentCase{"text_after_the_object",
                         R"({"audioData":[1]} x)",
                         {},
                         kBad + "trailing characters at line 1 column 19"},
        ByteArgumentCase{"fault_in_another_member",
                         R"({"x":[1,],"audioData":[1]})",
                         {},
                         kBad + "trailing comma at line 1 column 9"}),
    [](const testing::TestParamInfo<ByteArgumentCase>& info) {
        // Names the test after its row; without this GoogleTest would only number the rows.
        return std::string(info.param.name);
    });

// Byte arrays the page sent as raw bytes beside the JSON text of the other arguments.
struct SeparateBytesCase {
    const char* name;
    std::string arguments;
    // Keyed by argument name. An entry with an empty vector is an array that was given and is
    // empty; it satisfies a required key, while no entry at all does not.
    ByteArguments bytes;
    std::string error;  // empty: decoded, with the bytes under audioData
};

class DecodeSeparateBytes : public testing::TestWithParam<SeparateBytesCase> {};

// An argument may come from one side only. If audioData arrives as bytes and also stands in the
// text, even as null, it is a duplicate field, whereas a key repeated within the text is settled
// by its last value.
TEST_P(DecodeSeparateBytes, TakesThemOnlyWhereTheCommandTakesBytes) {
    const auto& c = GetParam();
    // The fallback keeps at() from throwing in rows without audioData. Those rows expect an error,
    // so the empty vector is never compared.
    const auto expected =
        c.bytes.contains("audioData") ? c.bytes.at("audioData") : std::vector<std::uint8_t>{};
    // Three arguments of different types, so that bytes can also arrive under a key that wants a
    // string or a record.
    auto decoded =
        decode_arguments(command("transcribe", {{"audioData", FieldType::Bytes},
                                                {"language", FieldType::String, true},
                                                {"request", FieldType::Record, true, &kRequest}}),
                         c.arguments, c.bytes);
    if (c.error.empty()) {
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(decoded->take_bytes("audioData"), expected);
    } else {
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), c.error);
    }
}

// In the rows with bytes under `language` or `request`, audioData itself is right, so the error
// has to name the other key. A key the command does not declare is ignored in the text but refused
// when it arrives as bytes. When audioData comes from neither side, the answer is the same
// missing-key text as for a command without separate bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeSeparateBytes,
    testing::Values(
        SeparateBytesCase{"alone", "{}", {{"audioData", {0, 10, 255}}}, ""},
        SeparateBytesCase{"no_text_at_all", "", {{"audioData", {1}}}, ""},
        SeparateBytesCase{"empty_recording", "{}", {{"audioData", {}}}, ""},
        SeparateBytesCase{
            "beside_other_arguments", R"({"language":"sr"})", {{"audioData", {7, 8}}}, ""},
        SeparateBytesCase{"also_in_the_text",
                          R"({"audioData":[1]})",
                          {{"audioData", {2}}},
                          "invalid args `audioData` for command `transcribe`: duplicate field "
                          "`audioData`"},
        SeparateBytesCase{"null_in_the_text",
                          R"({"audioData":null})",
                          {{"audioData", {2}}},
                          "invalid args `audioData` for command `transcribe`: duplicate field "
                          "`audioData`"},
        SeparateBytesCase{"under_a_text_argument",
                          "{}",
                          {{"audioData", {1}}, {"language", {1}}},
                          "invalid args `language` for command `transcribe`: invalid type: byte "
                          "array, expected a string"},
        SeparateBytesCase{"under_a_record_argument",
                          "{}",
                          {{"audioData", {1}}, {"request", {1}}},
                          "invalid args `request` for command `transcribe`: invalid type: byte "
                          "array, expected struct SummarizationRequest"},
        SeparateBytesCase{"under_a_key_the_command_does_not_take",
                          "{}",
                          {{"audio", {1}}},
                          "invalid args `audio` for command `transcribe`: unknown field `audio`"},
        SeparateBytesCase{"none_and_none_in_the_text",
                          R"({"language":"sr"})",
                          {},
                          "command transcribe missing required key audioData"}),
    [](const testing::TestParamInfo<SeparateBytesCase>& info) {
        return std::string(info.param.name);
    });

// Moving a vector hands over its buffer, so the address stays the same all the way to take_bytes.
// A copy made on the way would have a buffer of its own and fail the comparison, though its
// contents were equal.
TEST(DecodeArguments, SeparateBytesAreMovedNotCopied) {
    std::vector<std::uint8_t> recording(1024 * 1024, 42);
    // Taken before the move, after which `recording` no longer owns this buffer.
    const auto* storage = recording.data();
    ByteArguments bytes;
    bytes.emplace("audioData", std::move(recording));
    auto decoded = decode_arguments(command("transcribe", {{"audioData", FieldType::Bytes}}), "{}",
                                    std::move(bytes));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->take_bytes("audioData").data(), storage);
}

// Such a command ignores even invalid text, as the last test shows, but bytes sent to it are still
// an error that names their key.
TEST(DecodeArguments, SeparateBytesAreRefusedByACommandWithoutArguments) {
    const auto decoded =
        decode_arguments(command("get_overlay_state", {}), "{}", {{"audioData", {1}}});
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(),
              "invalid args `audioData` for command `get_overlay_state`: unknown field "
              "`audioData`");
}

// Builds the 2 MiB array without spaces, the form JSON.stringify writes, and compares every byte.
// The small rows above could not show an element lost or damaged far into a long text.
TEST(DecodeArguments, LargePlainRecordingComesThroughByteForByte) {
    std::vector<std::uint8_t> recording(2 * 1024 * 1024);
    std::string arguments = R"({"audioData":[)";
    for (std::size_t i = 0; i < recording.size(); ++i) {
        // Multiplying by 131 alone would repeat every 256 elements, so swapped blocks of that size
        // would go unnoticed; i / 7 shifts the pattern. For i = 7 this gives 917 + 1 = 918, and
        // 918 % 256 = 150.
        recording[i] = static_cast<std::uint8_t>((i * 131 + i / 7) % 256);
        // The comma goes before each element but the first, so none is left trailing, which would
        // be refused.
        arguments += (i == 0 ? "" : ",") + std::to_string(recording[i]);
    }
    arguments += "]}";
    auto decoded =
        decode_arguments(command("transcribe", {{"audioData", FieldType::Bytes}}), arguments);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->take_bytes("audioData"), recording);
}

// An undeclared key in the text does not fail the command, whatever its value's shape, and is not
// handed on either: asking for it reads as null.
TEST(DecodeArguments, RequiredValueAndUnknownKeysIgnored) {
    const auto decoded =
        decode_arguments(kSetRecording, R"({"appHandle":{"x":[1,2]},"recording":true})");
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_TRUE(decoded->boolean("recording"));
    EXPECT_EQ(decoded->value("appHandle"), nullptr);
}

// A handler can't tell an absent optional argument from an explicit null: both read as null and as
// an empty optional. A required argument differs, since null is refused there as a wrong type.
TEST(DecodeArguments, OptionalAbsentOrNullReadsAsNull) {
    const auto definition = command("select_microphone", {{"deviceId", FieldType::String, true}});
    // The third text has spaces around the colon and after the null, so null must be recognised
    // with white space beside it too.
    for (const auto* text : {"{}", R"({"deviceId":null})", R"({"deviceId" : null })"}) {
        const auto decoded = decode_arguments(definition, text);
        ASSERT_TRUE(decoded.has_value()) << text << ": " << decoded.error();
        EXPECT_EQ(decoded->value("deviceId"), nullptr) << text;
        EXPECT_EQ(decoded->optional_string("deviceId"), std::nullopt) << text;
    }
    const auto given = decode_arguments(definition, R"({"deviceId":"mic č"})");
    ASSERT_TRUE(given.has_value());
    // The letter outside ASCII has to come through as the same UTF-8 bytes.
    EXPECT_EQ(given->optional_string("deviceId"), "mic č");
}

// The space after the first comma keeps this text out of the plain form, so taking is checked here
// for an array written with white space.
TEST(DecodeArguments, BytesAreTakenOnce) {
    auto decoded = decode_arguments(command("transcribe", {{"audioData", FieldType::Bytes}}),
                                    R"({"audioData":[0, 1,255]})");
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->take_bytes("audioData"), (std::vector<std::uint8_t>{0, 1, 255}));
    // The first call left nothing behind. A second one is no error but answers an empty vector, so
    // a caller that needs the bytes twice must keep them.
    EXPECT_TRUE(decoded->take_bytes("audioData").empty());
}

// Undeclared fields inside a record are dropped just as undeclared keys are at the top level, even
// when they come before the declared ones.
TEST(DecodeArguments, RecordArgumentDropsExtraKeys) {
    const auto decoded =
        decode_arguments(command("summarize", {{"request", FieldType::Record, false, &kRequest}}),
                         R"({"request":{"extra":[1],"text":"Klinički nalaz"}})");
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    // Comparing the whole object proves that `extra` is gone; looking up `text` alone would not.
    EXPECT_EQ(decoded->value("request"), (json::Json{{"text", "Klinički nalaz"}}));
}

// With no arguments declared, the text can't cause a refusal even when it is not JSON.
TEST(DecodeArguments, CommandWithoutArgumentsIgnoresTheText) {
    EXPECT_TRUE(decode_arguments(command("get_overlay_state", {}), "not even json").has_value());
}

}  // namespace
}  // namespace velmora::shell
