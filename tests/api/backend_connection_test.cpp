/*
 * Checks how the backend's base address is found and joined with a request path, and which
 * conditions end a request before anything is sent. The tests go through the two send functions
 * and count what arrives at a fake backend. BackendUrlTest puts the real backend_base_url in place
 * of the fixture's lambda, so BACKEND_URL decides where its requests go; the other tests leave the
 * variable alone and steer the address or the session through the fixture.
 */
#include "api/backend_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/dictation_requests.h"
#include "backend_fixture.h"

namespace velmora::api {
namespace {

using testing::BackendTest;
using ::testing::StartsWith;

class BackendUrlTest : public BackendTest {
  protected:
    BackendUrlTest() { services.access.base_url = backend_base_url; }
    // The environment belongs to the whole process, so the variable is removed even when an
    // assertion ended the test early.
    ~BackendUrlTest() override { unsetenv("BACKEND_URL"); }

    std::expected<SummarizationResponse, std::string> summarize() {
        return send_summarization_request(services.access, app, SummarizationRequest{"t"});
    }
};

TEST_F(BackendUrlTest, BaseAddressIsReadAnew) {
    unsetenv("BACKEND_URL");
    EXPECT_EQ(backend_base_url(), "http://127.0.0.1:8000");
    // FF and FE occur nowhere in valid UTF-8; such a value gives the default address, just as an
    // unset variable does.
    setenv("BACKEND_URL", "\xff\xfe", 1);
    EXPECT_EQ(backend_base_url(), "http://127.0.0.1:8000");

    const std::string ok = R"({"anamneza":"a","klinickiNalaz":"b","predlogTerapije":"c"})";
    backend.reply_json("/api/summarize", 200, ok);
    fakes::FakeBackend other;
    other.reply_json("/api/summarize", 200, ok);

    setenv("BACKEND_URL", backend.url().c_str(), 1);
    ASSERT_TRUE(summarize());
    // Only the variable changes between the two calls, with the same services, so an address kept
    // from the first call would send the second request to the wrong server.
    setenv("BACKEND_URL", other.url().c_str(), 1);
    ASSERT_TRUE(summarize());

    ASSERT_EQ(backend.request_count(), 1u);
    ASSERT_EQ(other.request_count(), 1u);

    // Set but empty is not the same as unset: the default does not step in, and sending fails.
    setenv("BACKEND_URL", "", 1);
    const auto empty = summarize();
    ASSERT_FALSE(empty);
    EXPECT_THAT(empty.error(), StartsWith("Failed to send request: "));
    // Two is the sum of the earlier requests, so the failed one reached neither server.
    EXPECT_EQ(backend.request_count() + other.request_count(), 2u);
}

// A server that does not merge slashes answers "//api/..." with 404, so the base address and
// the path meet with one slash, and a path the base address holds is kept.
TEST_F(BackendUrlTest, BaseAndPathMeetWithOneSlash) {
    const struct {
        std::string base_suffix;
        std::string target;
    } cases[] = {
        {"", "/api/transcribe"},
        {"/", "/api/transcribe"},
        {"//", "/api/transcribe"},
        {"/velmora", "/velmora/api/transcribe"},
        {"/velmora/", "/velmora/api/transcribe"},
        {"/a/b/", "/a/b/api/transcribe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("base address ending in \"" + c.base_suffix + "\"");
        fakes::FakeBackend server;
        // The reply is scripted for the exact target. With "/velmora/" as suffix the plain sum
        // would be "/velmora//api/transcribe", which is not that target.
        server.reply_json(c.target, 200, R"({"text":"ok"})");
        setenv("BACKEND_URL", (server.url() + c.base_suffix).c_str(), 1);
        const auto result = send_transcription_request(services.access, app, bytes("audio"));
        // Asserted before requests()[0], because indexing an empty list is undefined.
        ASSERT_EQ(server.request_count(), 1u);
        EXPECT_EQ(server.requests()[0].target, c.target);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->text, "ok");
    }
}

TEST_F(BackendTest, PlainHttpToARemoteHostIsRefusedBeforeSending) {
    services.access.base_url = [] { return std::string("http://backend.example.com"); };
    const auto result = send_summarization_request(services.access, app, SummarizationRequest{"t"});
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith("Failed to send request: plain http is allowed only"));
}

TEST_F(BackendTest, ATokenWithALineBreakFailsAtSendingAndNothingArrives) {
    // CR LF ends a header line in HTTP, so the rest of this token would turn into a header of its
    // own.
    sessions->sign_in("abc\r\nX-Evil: 1");
    const auto result = send_summarization_request(services.access, app, SummarizationRequest{"t"});
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith("Failed to send request: "));
    // The token is a secret, so the error text must not quote it.
    EXPECT_EQ(result.error().find("abc"), std::string::npos);
    EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(BackendTest, SessionStatesDecideBeforeAnyTraffic) {
    sessions->sign_out();
    auto result = send_transcription_request(services.access, app, bytes("x"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "User not authenticated");
    // A load error is passed on word for word, while a missing session gets a fixed text; a caller
    // can tell the two apart.
    sessions->fail("Failed to get app data directory: no home");
    result = send_transcription_request(services.access, app, bytes("x"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to get app data directory: no home");
    EXPECT_EQ(backend.request_count(), 0u);
}

}  // namespace
}  // namespace velmora::api
