#include <gtest/gtest.h>

#include "fakes/fake_backend.h"
#include "http/http_client.h"

namespace velmora::http {
namespace {

TEST(LoopbackHost, RecognisesOnlyThisMachine) {
    const struct {
        const char* host;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.255.255.254", true},
        {"localhost", true},
        {"LocalHost", true},
        {"::1", true},
        {"[::1]", true},
        {"", false},
        {"128.0.0.1", false},
        {"1127.0.0.1", false},
        {"127.0.0.1.example.com", false},
        {"localhost.example.com", false},
        {"127.0.0", false},
        {"127.0.0.256", false},
        {"example.com", false},
        {"[::2]", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
    }
}

// Addresses the policy refuses never reach the network; the allowed ones do (the fake backend
// listens on 127.0.0.1 only, so other loopback forms may fail to connect, but not by refusal).
TEST(UrlPolicy, PlainHttpOnlyToLoopbackAndOnlyHttpSchemes) {
    fakes::FakeBackend backend;
    backend.reply("GET", "/ping", {.status = 200, .body = "pong", .content_type = "text/plain"});
    const std::string port = std::to_string(backend.port());
    const struct {
        std::string url;
        bool refused;
    } cases[] = {
        {"http://127.0.0.1:" + port + "/ping", false},
        {"http://localhost:" + port + "/ping", false},
        {"http://[::1]:" + port + "/ping", false},
        {"https://127.0.0.1:" + port + "/ping", false},
        {"http://example.com/ping", true},
        {"http://10.0.0.1:" + port + "/ping", true},
        {"http://127.0.0.1.nip.io:" + port + "/ping", true},
        {"ftp://127.0.0.1:" + port + "/ping", true},
        {"file:///etc/passwd", true},
        {"", true},
        {"/api/transcribe", true},
    };
    for (const auto& c : cases) {
        const auto answer = perform(Request{.method = "GET", .url = c.url});
        const bool refused = !answer && answer.error().kind == ErrorKind::Refused;
        EXPECT_EQ(refused, c.refused) << c.url << ": " << (answer ? "ok" : answer.error().message);
    }
    // Only the two allowed plain-http forms that reach 127.0.0.1 arrived (https fails in the
    // handshake before any request line).
    EXPECT_EQ(backend.requests("/ping").size(), 2u);
}

}  // namespace
}  // namespace velmora::http
