/*
 * Checks how the request and reply records are read from JSON and written back. Reading goes from
 * the body text to either a record or an error text with its position; the tests pin which forms
 * are accepted and how each refusal begins. Writing uses a fixed field order, whatever order the
 * keys came in.
 */
#include "api/dictation_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmora::api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Unknown keys are skipped, whatever their type, and an empty text is valid. In the array form the
// position stands for the key.
TEST(TranscriptionResponseRecord, ReadsObjectAndArrayForms) {
    const struct {
        const char* body;
        const char* text;
    } accepted[] = {
        {R"({"text":"Zdravo"})", "Zdravo"},
        {R"({"text":"a","confidence":0.9,"segments":[{"x":null}]})", "a"},
        {R"({"language":"sr","text":""})", ""},
        {R"(["one element"])", "one element"},
        {" {\"text\":\"t\"} \r\n\t", "t"},
        {R"({"text":"\u010d\"\\"})", "č\"\\"},
    };
    for (const auto& c : accepted) {
        const auto record = read_transcription_response(c.body);
        ASSERT_TRUE(record) << c.body << ": " << record.error();
        EXPECT_EQ(record->text, c.text);
    }
}

// A null is a wrong type, not a missing field, and keys are case-sensitive. A repeated key is
// refused, so neither value silently wins.
TEST(TranscriptionResponseRecord, RefusesBadReplies) {
    const struct {
        const char* body;
        const char* message_start;
    } refused[] = {
        {R"({})", "missing field `text`"},
        {R"({"Text":"x"})", "missing field `text`"},
        {R"({"text":null})", "invalid type: null, expected a string"},
        {R"({"text":5})", "invalid type: integer `5`, expected a string"},
        {R"({"text":"a","text":"b"})", "duplicate field `text`"},
        {R"([])", "invalid length 0, expected struct TranscriptionResponse with 1 element"},
        {R"(["a","b"])", "trailing characters"},
        {R"("just a string")", "invalid type: string"},
        {R"({"text":"a"} {"text":"b"})", "trailing characters"},
        {"not json", "expected "},
    };
    for (const auto& c : refused) {
        const auto record = read_transcription_response(c.body);
        ASSERT_FALSE(record) << c.body;
        EXPECT_THAT(record.error(), StartsWith(c.message_start)) << c.body;
        // The column is left open, but each refusal has to say where in the body it arose.
        EXPECT_THAT(record.error(), HasSubstr(" at line 1 column ")) << c.body;
    }
    // The table only pins "invalid type: string" for this body; the name of the expected record
    // follows later in the message.
    EXPECT_THAT(read_transcription_response(R"("just a string")").error(),
                HasSubstr("expected struct TranscriptionResponse"));
}

TEST(SummarizationResponseRecord, KeysAreCamelCaseInAnyOrder) {
    const auto reordered = read_summarization_response(
        R"({"predlogTerapije":"c","anamneza":"a","extra":1,"klinickiNalaz":"b"})");
    ASSERT_TRUE(reordered) << reordered.error();
    // Each value has to follow its key and not its place: "c" came first in the body and belongs
    // in the third field.
    EXPECT_EQ(*reordered, (SummarizationResponse{"a", "b", "c"}));
    EXPECT_EQ(json::compact(to_json(*reordered)),
              R"({"anamneza":"a","klinickiNalaz":"b","predlogTerapije":"c"})");

    // Without keys the order is that of the struct, so "b" is klinickiNalaz.
    const auto array = read_summarization_response(R"(["a","b","c"])");
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(*array, (SummarizationResponse{"a", "b", "c"}));

    // Only the exact camel-case keys count. A snake-case or capitalised key is treated as unknown,
    // so the error names the field that is then missing.
    const struct {
        const char* body;
        const char* message_start;
    } refused[] = {
        {R"({"anamneza":"a","klinicki_nalaz":"b","predlog_terapije":"c"})",
         "missing field `klinickiNalaz`"},
        {R"({"Anamneza":"a","klinickiNalaz":"b","predlogTerapije":"c"})",
         "missing field `anamneza`"},
        {R"({"anamneza":"a","anamneza":"a","klinickiNalaz":"b","predlogTerapije":"c"})",
         "duplicate field `anamneza`"},
        {R"(["a","b"])", "invalid length 2, expected struct SummarizationResponse with 3 elements"},
        {R"({"anamneza":"a","klinickiNalaz":"b","predlogTerapije":"c"}[])", "trailing characters"},
    };
    for (const auto& c : refused) {
        const auto record = read_summarization_response(c.body);
        ASSERT_FALSE(record) << c.body;
        EXPECT_THAT(record.error(), StartsWith(c.message_start)) << c.body;
    }
}

TEST(DictationRecords, WriteCompactUtf8InFieldOrder) {
    EXPECT_EQ(json::compact(to_json(TranscriptionResponse{""})), R"({"text":""})");
    EXPECT_EQ(json::compact(to_json(SummarizationRequest{"Klinički \"nalaz\"\n"})),
              "{\"text\":\"Klinički \\\"nalaz\\\"\\n\"}");
    // The argument check keeps only "text", so further keys never reach the backend.
    const auto argument = json::read_record(json::Json::parse(R"({"extra":1,"text":"t"})"),
                                            summarization_request_spec());
    // summarization_request_from gives its result straight to to_json, with no error to look at,
    // so the check against the spec has to come first.
    ASSERT_TRUE(argument) << argument.error();
    EXPECT_EQ(json::compact(
                  to_json(summarization_request_from(json::Json::parse(json::compact(*argument))))),
              R"({"text":"t"})");
}

}  // namespace
}  // namespace velmora::api
