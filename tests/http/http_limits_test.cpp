// Servers that answer without end, trickle or never answer: every request still ends, with an
// error naming the bound it hit, and the reply never grows past its cap.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <stop_token>
#include <string>
#include <thread>

#include "fakes/hostile_server.h"
#include "http/http_client.h"

namespace velmora::http {
namespace {

using fakes::HostileServer;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::HasSubstr;

constexpr std::size_t kCap = 64 * 1024;

// Sends `head`, then `piece` again and again, pausing `every` between pieces, until the client
// goes.
HostileServer::Script endless(std::string head, std::string piece,
                              milliseconds every = milliseconds(0)) {
    return [=](HostileServer::Connection& client) {
        if (!client.send(head)) {
            return;
        }
        while (client.send(piece) && (every.count() == 0 || client.pause(every))) {
        }
    };
}

// Sends `head` and then nothing until the client goes.
HostileServer::Script silent_after(std::string head) {
    return [=](HostileServer::Connection& client) {
        if (client.send(head)) {
            client.wait_until_gone();
        }
    };
}

const std::string kOkHead = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";

TEST(HttpLimits, EndlessRepliesAreRefusedAtTheirCap) {
    const std::string cap_text = "larger than the limit of 65536 bytes";
    const std::string chunk(16 * 1024, 'x');
    const struct {
        const char* name;
        HostileServer::Script script;
        long status;
        std::string what;  // the start of the message's reason part
        bool body_kept;    // whether any body byte was taken before the refusal
    } cases[] = {
        {"endless body, no length", endless(kOkHead, chunk), 200, "reply body " + cap_text, true},
        {"endless chunked body",
         endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                 "4000\r\n" + chunk + "\r\n"),
         200, "reply body " + cap_text, true},
        {"error reply with an endless body",
         endless("HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n", chunk), 500,
         "reply body " + cap_text, true},
        // Refused on the announcement, before a byte of the body is kept.
        {"announced length past the cap",
         endless("HTTP/1.1 200 OK\r\nContent-Length: 10000000000\r\n\r\n", chunk), 200,
         "reply body " + cap_text, false},
        {"one byte past the cap",
         [&](HostileServer::Connection& client) {
             if (client.send(kOkHead) && client.send(std::string(kCap + 1, 'x'))) {
                 client.wait_until_gone();
             }
         },
         200, "reply body " + cap_text, true},
        {"endless headers",
         endless("HTTP/1.1 200 OK\r\n", "X-Junk: " + std::string(1000, 'j') + "\r\n"), 0,
         "reply headers " + cap_text, false},
        {"endless informational replies",
         endless("", "HTTP/1.1 100 Continue\r\nX-Junk: " + std::string(100, 'j') + "\r\n\r\n"), 0,
         "reply headers " + cap_text, false},
    };
    for (const auto& c : cases) {
        HostileServer server(c.script);
        std::uint64_t most_kept = 0;
        const auto answer = perform(Request{.url = server.url() + "/api/user/profile",
                                            .max_body_bytes = kCap,
                                            .on_progress = [&](std::uint64_t received, auto) {
                                                most_kept = std::max(most_kept, received);
                                                return true;
                                            }});
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error().kind, ErrorKind::TooLarge) << c.name;
        EXPECT_EQ(answer.error().status, c.status) << c.name;
        EXPECT_THAT(answer.error().message,
                    HasSubstr(server.url() + "/api/user/profile): " + c.what))
            << c.name;
        // The memory bound: never more than the cap held at once.
        EXPECT_LE(most_kept, kCap) << c.name;
        EXPECT_EQ(most_kept > 0, c.body_kept) << c.name;
    }
}

TEST(HttpLimits, ABodyOfExactlyTheCapIsAccepted) {
    const std::string body(kCap, 'b');
    HostileServer server([&](HostileServer::Connection& client) {
        if (client.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kCap) + "\r\n\r\n" +
                        body)) {
            client.wait_until_gone();
        }
    });
    const auto answer = perform(Request{.url = server.url() + "/x", .max_body_bytes = kCap});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->body, body);
}

TEST(HttpLimits, SlowAndSilentServersEndAtTheBoundTheyHit) {
    struct Limits {
        std::uint32_t bytes_per_second;
        seconds window;
        milliseconds deadline;
    };
    // Only the low-speed limit can end these in time: the deadline is far beyond its window.
    const Limits low_speed{1000, seconds(1), std::chrono::minutes(2)};
    const std::string too_slow = "fewer than 1000 bytes per second moved for 1 s";
    // Only the deadline can end these: the low-speed window is far beyond it.
    const Limits deadline{100, seconds(600), milliseconds(300)};
    const std::string too_late = "no complete reply within 300 ms";
    const std::string sending = "error sending request";
    const std::string reading = "error reading response body";
    // One byte every 100 ms would keep resetting a wait for silence.
    const milliseconds trickle(100);
    const struct {
        const char* name;
        HostileServer::Script script;
        Limits limits;
        long status;
        std::string what;
        std::string reason;
    } cases[] = {
        {"trickled headers", endless("HTTP/1.1 200 OK\r\nX-Slow: ", "a", trickle), low_speed, 0,
         sending, too_slow},
        {"trickled body",
         endless("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "a", trickle), low_speed, 200,
         reading, too_slow},
        {"silence, low-speed limit", silent_after(""), low_speed, 0, sending, too_slow},
        {"accepts and never answers", silent_after(""), deadline, 0, sending, too_late},
        {"headers, then silence", silent_after("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"),
         deadline, 200, reading, too_late},
        {"a steady flow that never ends",
         endless("HTTP/1.1 200 OK\r\nContent-Length: 900000\r\n\r\n", std::string(1000, 'f'),
                 milliseconds(20)),
         deadline, 200, reading, too_late},
    };
    for (const auto& c : cases) {
        HostileServer server(c.script);
        Request request{.url = server.url() + "/api/auth/signin"};
        request.low_speed_bytes_per_second = c.limits.bytes_per_second;
        request.low_speed_window = c.limits.window;
        request.deadline = c.limits.deadline;
        const auto answer = perform(request);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error().kind, ErrorKind::Timeout) << c.name;
        EXPECT_EQ(answer.error().status, c.status) << c.name;
        EXPECT_EQ(answer.error().message,
                  c.what + " for url (" + server.url() + "/api/auth/signin): " + c.reason)
            << c.name;
    }
}

// Nothing but the stop can end these within the test: the deadline and the low-speed window
// are far away. The stop must end the request whether bytes are arriving or not.
TEST(HttpLimits, AStopEndsTheRequestAtOnceWhetherOrNotBytesArrive) {
    const struct {
        const char* name;
        HostileServer::Script script;
    } cases[] = {
        {"accepts and never answers", silent_after("")},
        {"headers, then silence", silent_after("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n")},
        {"a trickled body",
         endless("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "a", milliseconds(100))},
    };
    for (const auto& c : cases) {
        HostileServer server(c.script);
        std::stop_source stop;
        Request request{.url = server.url() + "/updates/manifest.json"};
        request.low_speed_window = seconds(600);
        request.deadline = seconds(30);
        request.stop = stop.get_token();
        auto answer = std::async(std::launch::async, [&] { return perform(request); });
        // Long enough for the request to be sent and waiting.
        ASSERT_EQ(answer.wait_for(milliseconds(300)), std::future_status::timeout) << c.name;
        const auto asked = std::chrono::steady_clock::now();
        stop.request_stop();
        ASSERT_EQ(answer.wait_for(seconds(2)), std::future_status::ready)
            << c.name << ": still running 2 s after the stop";
        const auto ended = answer.get();
        ASSERT_FALSE(ended) << c.name;
        EXPECT_EQ(ended.error().kind, ErrorKind::Cancelled) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, seconds(2)) << c.name;
    }
}

}  // namespace
}  // namespace velmora::http
