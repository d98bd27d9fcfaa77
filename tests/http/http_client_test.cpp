/*
 * Runs perform against a FakeBackend that plays scripted replies, and checks both ends of the
 * exchange: the answer or error the caller gets, and the request as the backend recorded it.
 * Replies are scripted before the request goes out, and each test has its own backend, so recorded
 * requests never mix between tests. A complete reply is an answer whatever its status, as 203, 204
 * and 302 show. A failure gives an error with a kind and a message, and its status is 0 when no
 * reply had begun.
 */
#include "http/http_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_backend.h"

namespace velmora::http {
namespace {

using fakes::FakeBackend;
using fakes::ScriptedReply;

TEST(HttpClient, AnswersStatusBodyAndHeaders) {
    FakeBackend backend;
    // The reply is scripted for the bare path, while the request below adds ?x=1: the query plays
    // no part in choosing the reply but must still arrive in the recorded target.
    backend.reply("GET", "/api/user/profile",
                  {.status = 203, .body = R"({"email":"a@b.c"})", .headers = {{"X-Trace", "abc"}}});
    const auto answer = perform(Request{.method = "GET",
                                        .url = backend.url() + "/api/user/profile?x=1",
                                        .headers = {{"Authorization", "Bearer t0k"}}});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 203);
    EXPECT_EQ(answer->body, R"({"email":"a@b.c"})");
    // Sent as X-Trace and found as x-trace: header lookup ignores case.
    EXPECT_EQ(answer->header("x-trace"), "abc");
    // The script names no content type, so this one comes from the backend's default.
    EXPECT_EQ(answer->header("content-type"), "application/json");
    // A header that is absent is nullopt, which callers can tell from one that is present but
    // empty.
    EXPECT_EQ(answer->header("X-Missing"), std::nullopt);

    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/user/profile?x=1");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer t0k");
    // An Expect header would ask the server for an interim reply before the rest of the request.
    EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
}

TEST(HttpClient, SendsJsonBodyAndBodylessPostAsGiven) {
    FakeBackend backend;
    backend.reply_json("/api/summarize", 200, "{}");
    backend.reply_json("/api/auth/signout", 204, "");
    // The č takes two bytes in UTF-8, so the words are 14 characters but 15 bytes; a length
    // counted in characters would cut the end off the body.
    const std::string body = "{\"text\":\"Klinički nalaz\"}";
    ASSERT_TRUE(perform(Request{.method = "POST",
                                .url = backend.url() + "/api/summarize",
                                .headers = {{"Content-Type", "application/json"}},
                                .body = body}));
    // Neither a body nor a content type is set here; the checks on requests[1] show that a POST
    // goes out without either being made up for it.
    const auto signout =
        perform(Request{.method = "POST", .url = backend.url() + "/api/auth/signout"});
    ASSERT_TRUE(signout) << signout.error().message;
    EXPECT_EQ(signout->status, 204);

    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[1].header("Content-Type"), std::nullopt);
}

TEST(HttpClient, MultipartCarriesTheOnePartByteForByte) {
    FakeBackend backend;
    backend.reply_json("/api/transcribe", 200, R"({"text":""})");
    // Bytes a careless encoder would mangle: NUL, 0xFF, CRLF and a line that looks like a
    // boundary.
    const std::string tricky = std::string("\x00\xff\r\n", 4) +
                               "--------------------------fakeboundary\r\n" +
                               "Content-Disposition: form-data\r\n\r\n\xff";
    // The explicit length 4 above keeps the leading NUL; without it the string would end there and
    // the first four bytes would be lost from the test.
    const std::vector<std::uint8_t> audio(tricky.begin(), tricky.end());
    const auto answer =
        perform(Request{.method = "POST",
                        .url = backend.url() + "/api/transcribe",
                        .file = FilePart{"audio", "audio.webm", "audio/webm", audio}});
    ASSERT_TRUE(answer) << answer.error().message;

    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    // A missing header becomes an empty string, which then fails the prefix check instead of
    // reading an empty optional.
    const std::string type = requests[0].header("Content-Type").value_or("");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    const std::string boundary = type.substr(prefix.size());
    ASSERT_FALSE(boundary.empty());
    // A boundary that also occurred in the audio would end the part early for the receiver.
    EXPECT_EQ(tricky.find(boundary), std::string::npos);
    // The boundary is the client's choice, so the expected body is built from the one it
    // announced. The line break before the closing boundary belongs to the delimiter, not to the
    // audio, which ends in 0xFF.
    const std::string expected = "--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"audio\"; "
                                 "filename=\"audio.webm\"\r\nContent-Type: audio/webm\r\n\r\n" +
                                 tricky + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(requests[0].body, expected);
}

TEST(HttpClient, MultipartWithAnEmptyPartIsStillSent) {
    FakeBackend backend;
    backend.reply_json("/api/transcribe", 200, R"({"text":""})");
    const auto answer = perform(Request{
        .method = "POST",
        .url = backend.url() + "/api/transcribe",
        .file = FilePart{"audio", "audio.webm", "audio/webm", std::span<const std::uint8_t>{}}});
    ASSERT_TRUE(answer) << answer.error().message;
    ASSERT_EQ(backend.request_count(), 1u);
    // Three line breaks in a row: the first ends the Content-Type line, the second is the blank
    // line after the part's headers, and the third opens the closing delimiter. Nothing stands
    // between the last two because the part is empty.
    EXPECT_NE(backend.requests()[0].body.find("filename=\"audio.webm\"\r\nContent-Type: "
                                              "audio/webm\r\n\r\n\r\n--"),
              std::string::npos);
}

TEST(HttpClient, ConnectionRefusedIsAConnectError) {
    int port = 0;
    {
        // The backend lives only in this block, so its port was valid a moment ago and has no
        // listener by the time the request is made.
        FakeBackend gone;
        port = gone.port();
    }
    const auto answer = perform(Request{.url = "http://127.0.0.1:" + std::to_string(port) + "/x"});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::Connect);
    // No status line was ever received, hence 0.
    EXPECT_EQ(answer.error().status, 0);
    EXPECT_NE(answer.error().message.find("error sending request for url (http://127.0.0.1:"),
              std::string::npos)
        << answer.error().message;
}

TEST(HttpClient, AServerThatNeverAnswersEndsByTheDeadline) {
    FakeBackend backend;
    backend.reply_json("/api/transcribe", 200, "{}");
    // The queued reply is used before the standing 200 above; if it were not, the request would
    // succeed and the test would fail.
    backend.enqueue("POST", "/api/transcribe", {.hold = true});
    Request request{.method = "POST", .url = backend.url() + "/api/transcribe", .body = "{}"};
    // The bound is quoted in the expected message as 200 ms, so the two change together.
    request.deadline = std::chrono::milliseconds(200);
    const auto answer = perform(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::Timeout);
    EXPECT_EQ(answer.error().status, 0);
    EXPECT_EQ(answer.error().message, "error sending request for url (" + backend.url() +
                                          "/api/transcribe): no complete reply within 200 ms");
}

TEST(HttpClient, BodyBreakingOffAfterTheHeadersKeepsTheStatus) {
    FakeBackend backend;
    // The status line and headers arrive whole and only the body stops short. The caller gets an
    // error rather than a truncated answer, but the 500 is still known and is kept in it.
    backend.reply("GET", "/broken", {.status = 500, .body = "partial", .break_off_body = true});
    const auto answer = perform(Request{.url = backend.url() + "/broken"});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::Transfer);
    EXPECT_EQ(answer.error().status, 500);
}

TEST(HttpClient, RedirectsAreNotFollowed) {
    FakeBackend backend;
    backend.reply("GET", "/old", {.status = 302, .headers = {{"Location", "/new"}}});
    // The target exists, so a client that followed the redirect would get a 200 and leave a
    // recorded request, and both checks below would notice.
    backend.reply("GET", "/new", {.status = 200, .body = "moved"});
    const auto answer = perform(Request{.url = backend.url() + "/old"});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 302);
    EXPECT_EQ(answer->header("Location"), "/new");
    EXPECT_EQ(backend.requests("/new").size(), 0u);
}

TEST(HttpClient, HeaderWithALineBreakIsRefusedBeforeSending) {
    FakeBackend backend;
    // The values break with CRLF, a bare LF and a bare CR, the fourth entry breaks in the name,
    // and the last has no name at all. On the wire a line break ends a header, so the rest of the
    // first value would be read as a header of its own.
    const std::vector<Header> bad_headers = {
        {"Authorization", "Bearer abc\r\nX-Injected: 1"},
        {"Authorization", "Bearer abc\ndef"},
        {"Authorization", "Bearer abc\rdef"},
        {"X-Bad\r\nName", "1"},
        {"", "1"},
    };
    for (const Header& header : bad_headers) {
        const auto answer = perform(Request{.method = "POST",
                                            .url = backend.url() + "/api/summarize",
                                            .headers = {header},
                                            .body = "{}"});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind, ErrorKind::Refused);
        // The refused value never shows in the message.
        EXPECT_EQ(answer.error().message.find("abc"), std::string::npos);
    }
    // Counted after all five requests, so even one that got through fails the test.
    EXPECT_EQ(backend.request_count(), 0u);
}

TEST(HttpClient, ProgressAnsweringFalseCancels) {
    FakeBackend backend;
    backend.reply("GET", "/download", {.status = 200, .body = std::string(200000, 'x')});
    std::uint64_t seen = 0;
    std::optional<std::uint64_t> announced;
    const auto answer = perform(Request{.url = backend.url() + "/download",
                                        .on_progress = [&](std::uint64_t received, auto total) {
                                            // Both values are kept before answering false, since
                                            // the answer itself tells only that the request was
                                            // cancelled.
                                            seen = received;
                                            announced = total;
                                            return false;
                                        }});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::Cancelled);
    // Progress is reported once body bytes have arrived, so the cancelling call has already seen
    // some.
    EXPECT_GT(seen, 0u);
    // The total is the full size of the body, independent of how much had been received.
    EXPECT_EQ(announced, 200000u);
}

}  // namespace
}  // namespace velmora::http
