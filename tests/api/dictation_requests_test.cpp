/*
 * Sends single transcription and summarization requests to a fake backend and checks both
 * directions: the exact bytes and headers that go out, and the result or error text made from each
 * kind of reply. The reply has to be scripted before the send function is called. The token comes
 * from the fixture's session, and successful texts pass through the Latin conversion on their way
 * back.
 */
#include "api/dictation_requests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "common/log_capture.h"

namespace velmora::api {
namespace {

using testing::BackendTest;
using ::testing::StartsWith;

using DictationRequestTest = BackendTest;

TEST_F(DictationRequestTest, ReplyStatusesBecomeResultsOrErrorTexts) {
    // The status is judged before the body. Any 2xx, even 299, is parsed; 401 gives a fixed text
    // although its body would parse; redirects name their status; the remaining errors quote the
    // body. A body that breaks off is not quoted in part: with 500 the three bytes "par" give way
    // to "Unknown error", and with 200 the result is a parse failure.
    const struct {
        const char* name;
        fakes::ScriptedReply reply;
        std::string expected;  // "=" prefix: exact error; ">" prefix: error start; else the text
    } cases[] = {
        {"200", {.status = 200, .body = R"({"text":"Zdravo"})"}, "Zdravo"},
        {"299", {.status = 299, .body = R"({"text":"Здраво свете"})"}, "Zdravo svete"},
        // Half a surrogate pair is one U+FFFD; the rest of the text lands.
        {"lone low surrogate",
         {.status = 200, .body = R"({"text":"pre \udc80 post"})"},
         "pre \uFFFD post"},
        {"lone high surrogate, then one at the end",
         {.status = 200, .body = R"({"text":"pre \ud800 post \uD800"})"},
         "pre \uFFFD post \uFFFD"},
        {"high surrogate followed by another escape",
         {.status = 200, .body = R"({"text":"\ud800\u0161to"})"},
         "\uFFFD\u0161to"},
        {"surrogate pair",
         {.status = 200, .body = R"({"text":"mikrofon \ud83c\udfa4"})"},
         "mikrofon \U0001F3A4"},
        {"401 with body",
         {.status = 401, .body = R"({"text":"x"})"},
         "=Authentication expired. Please log in again."},
        {"400",
         {.status = 400, .body = "Bad audio", .content_type = "text/plain"},
         "=API error: Bad audio"},
        {"500",
         {.status = 500, .body = R"({"detail":"boom"})"},
         R"(=API error: {"detail":"boom"})"},
        {"404 empty", {.status = 404}, "=API error: "},
        // Redirects are not followed; the text must say what came back.
        {"307 redirect", {.status = 307}, "=API error: HTTP 307 redirect, not followed"},
        {"301 redirect with a body",
         {.status = 301, .body = "Moved", .content_type = "text/plain"},
         "=API error: HTTP 301 redirect, not followed"},
        // The text must travel as a JSON string: broken UTF-8 becomes U+FFFD.
        {"error body not UTF-8",
         {.status = 502, .body = "bad \xff", .content_type = "text/plain"},
         "=API error: bad \uFFFD"},
        {"error body broken off",
         {.status = 500, .body = "par", .break_off_body = true},
         "=API error: Unknown error"},
        {"2xx body broken off",
         {.status = 200, .body = "{\"te", .break_off_body = true},
         ">Failed to parse response: error reading response body"},
        {"non-JSON 2xx",
         {.status = 200, .body = "<html>", .content_type = "text/html"},
         ">Failed to parse response: "},
        {"trailing value",
         {.status = 200, .body = R"({"text":"a"} {"text":"b"})"},
         ">Failed to parse response: trailing characters"},
        {"snake-case keys",
         {.status = 200, .body = R"({"transcript":"a"})"},
         ">Failed to parse response: missing field `text`"},
    };
    for (const auto& c : cases) {
        // One reply is queued for each case and used up by the call below, so no case can see the
        // reply of another.
        backend.enqueue("POST", "/api/transcribe", c.reply);
        const auto result = send_transcription_request(services.access, app, bytes("audio"));
        // The mark in front is cut off with substr(1) before comparing. An expected text that
        // itself begins with = or > cannot be written in this table.
        if (c.expected.starts_with("=")) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), c.expected.substr(1)) << c.name;
        } else if (c.expected.starts_with(">")) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_THAT(result.error(), StartsWith(c.expected.substr(1))) << c.name;
        } else {
            ASSERT_TRUE(result) << c.name << ": " << result.error();
            EXPECT_EQ(result->text, c.expected) << c.name;
        }
    }
    // One request for each case: at this level nothing is repeated, not even after a 500 or a
    // reply that broke off.
    EXPECT_EQ(backend.request_count(), std::size(cases));
}

TEST_F(DictationRequestTest, UploadIsOneAudioPartByteForByteWithTheBearerToken) {
    backend.reply_json("/api/transcribe", 200, R"({"text":"ok"})");
    // The length 6 is given because the first byte is NUL. The blank line and the dashes look like
    // the structure of a multipart body, so an upload that treats the audio as text, or cuts it at
    // a NUL, differs in the comparison below.
    const std::string tricky = std::string("\x00\xff\r\n\r\n", 6) +
                               "------------------------abcdef\r\n--boundary--\r\n\xff\x00";
    ASSERT_TRUE(send_transcription_request(services.access, app, bytes(tricky)));

    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api/transcribe");
    EXPECT_EQ(sent.header("Authorization"), "Bearer t0k");
    const std::string type = sent.header("Content-Type").value_or("");
    const std::string prefix = "multipart/form-data; boundary=";
    // Has to hold before substr, which throws when its start lies past the end, as it would for a
    // missing header.
    ASSERT_THAT(type, StartsWith(prefix));
    // Read from the header, since the test cannot know the boundary in advance; header and body
    // must agree on it.
    const std::string boundary = type.substr(prefix.size());
    // Comparing the whole body also proves that there is one part only and that nothing follows
    // the closing boundary, which ends in two further dashes.
    EXPECT_EQ(sent.body, "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"audio\"; "
                             "filename=\"audio.webm\"\r\nContent-Type: audio/webm\r\n\r\n" +
                             tricky + "\r\n--" + boundary + "--\r\n");
}

TEST_F(DictationRequestTest, SummaryIsSentAsCompactJsonAndAnsweredInLatin) {
    // Set up before the request so that every line logged while sending and reading is captured.
    logging::LogCapture capture;
    backend.reply_json(
        "/api/summarize", 200,
        R"({"anamneza":"Бол у грудима","klinickiNalaz":"Uredan","predlogTerapije":"Mir"})");
    const auto result = send_summarization_request(services.access, app,
                                                   SummarizationRequest{"Pacijent \"X\" ima"});
    ASSERT_TRUE(result) << result.error();
    // Only the first section was Cyrillic; the other two have to come back unchanged.
    EXPECT_EQ(*result, (SummarizationResponse{"Bol u grudima", "Uredan", "Mir"}));

    const auto sent = backend.requests().at(0);
    EXPECT_EQ(sent.target, "/api/summarize");
    EXPECT_EQ(sent.header("Authorization"), "Bearer t0k");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.body, R"({"text":"Pacijent \"X\" ima"})");
    // Neither the dictated text nor the summary may reach the log. "grudima" is checked in its
    // Latin form, as it stands after the conversion.
    EXPECT_FALSE(capture.contains("Pacijent"));
    EXPECT_FALSE(capture.contains("grudima"));
}

TEST_F(DictationRequestTest, SnakeCaseSummaryKeysAreAParseFailure) {
    backend.reply_json("/api/summarize", 200,
                       R"({"anamneza":"a","klinicki_nalaz":"b","predlog_terapije":"c"})");
    const auto result = send_summarization_request(services.access, app, SummarizationRequest{""});
    ASSERT_FALSE(result);
    // The status was 200, so the failure comes from reading the record and names the first field
    // not found.
    EXPECT_THAT(result.error(),
                StartsWith("Failed to parse response: missing field `klinickiNalaz`"));
    // An empty text is not held back: the request is sent with "text" present and empty.
    EXPECT_EQ(backend.requests().at(0).body, R"({"text":""})");
}

}  // namespace
}  // namespace velmora::api
