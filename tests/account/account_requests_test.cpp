/*
 * Runs the account commands through the fixture's call() against scripted HTTP servers on the
 * loopback host and checks what went over the wire, what the command answered, which session was
 * stored and what was logged. A test scripts a reply for a path first, then issues the command,
 * then reads the recorded requests back from the server. The tables of cases feed one
 * parameterised body per command, so a new server reply needs only a new row. The fixture's
 * destructor adds a check for secrets in the log to every test here, including the parameterised
 * ones.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/session_store.h"
#include "api/backend_shutdown.h"
#include "command_caller.h"
#include "common/log_masking.h"
#include "fakes/fake_backend.h"
#include "fakes/hostile_server.h"

namespace velmora::account {
namespace {

using json::Json;

// The length matters: the address has 23 characters, and the tests that look for "<redacted, 23
// chars>" in the log fail if it changes. The rows of HeldRequests repeat this text and the
// password as literals, so they must change together, or the destructor's log check no longer
// covers what those rows send.
constexpr const char* kEmail = "ana.petrovic@klinika.rs";
constexpr const char* kPassword = "Lozinka#2024";
constexpr const char* kAccessToken = "eyJhbGciOi.access.7f3a9c";
constexpr const char* kRefreshToken = "refresh.51c0b2aa";

// Fields other than status and body keep their defaults. It serves the tests that call
// backend.reply() with an explicit method, as the GET of the profile needs.
fakes::ScriptedReply scripted(int status, std::string body) {
    fakes::ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// The doubled braces are how fmt writes a literal brace. The values go in without JSON escaping,
// so the constants must not contain quotes or backslashes.
std::string signin_arguments() {
    return fmt::format(R"({{"email": "{}", "password": "{}"}})", kEmail, kPassword);
}

// Holds every field that sign-in stores: both tokens, the user's id and the e-mail address. Tests
// that need a missing or odd field write their own body.
std::string valid_signin_reply() {
    return fmt::format(
        R"({{"access_token": "{}", "refresh_token": "{}", "user": {{"id": "u-42", "email": "{}"}}}})",
        kAccessToken, kRefreshToken, kEmail);
}

// The account commands against a backend on the loopback host.
class AccountRequestsTest : public testing::CommandFixture {
  protected:
    // The base class has already registered the commands by now, but it gave them a function that
    // reads backend_url on each call. Assigning it here, or again in the middle of a test,
    // therefore still takes effect.
    AccountRequestsTest() { backend_url = backend.url(); }
    // Runs after the test body, while the base class with its log still exists. Checks that apply
    // to all tests belong here; they must be EXPECT-style, because a fatal assertion cannot return
    // out of a destructor.
    ~AccountRequestsTest() override {
        for (const char* secret : {kEmail, kPassword, kAccessToken, kRefreshToken}) {
            expect_not_logged(secret);
        }
    }

    // Reads through a new SessionStore with the same protection as the commands, so it sees what
    // was really saved and not a cached value. A load that fails and a session that is absent both
    // come back as nullopt; tests that need the file itself gone check session_path() as well.
    std::optional<UserSession> stored_session() {
        SessionStore store(protection);
        auto loaded = store.load(app);
        return loaded ? *loaded : std::nullopt;
    }

    // A failed ASSERT leaves only this helper, and the calling test goes on. The sign-in also
    // counts as one recorded request, which tests that compare totals must allow for.
    void sign_in() {
        backend.reply_json("/api/auth/signin", 200, valid_signin_reply());
        ASSERT_EQ(call("auth_signin", signin_arguments()), Json("Signed in successfully"));
    }

    // Being a member of the derived class, it is built before the constructor body asks for its
    // url() and is still alive when the destructor body runs.
    fakes::FakeBackend backend;
};

// The page sends camelCase names and may leave them out or send null, while the backend gets
// snake_case fields that are present even when null. Bodies are compared as text, so the order of
// the fields and the lack of spaces count too.
TEST_F(AccountRequestsTest, SignUpSendsTheExactBodyAndHeaders) {
    backend.reply_json("/api/auth/signup", 201, R"({"message": "Nalog je napravljen"})");
    EXPECT_EQ(call("auth_signup",
                   fmt::format(R"({{"email": "{}", "password": "{}"}})", kEmail, kPassword)),
              Json("Nalog je napravljen"));
    EXPECT_EQ(
        call("auth_signup",
             fmt::format(
                 R"({{"email": "{}", "password": "{}", "firstName": "Ana", "lastName": null}})",
                 kEmail, kPassword)),
        Json("Nalog je napravljen"));
    // One scripted reply served both calls, so the list holds them in call order: the first
    // without names, the second with only a first name.
    const auto sent = backend.requests("/api/auth/signup");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body,
              fmt::format(R"({{"email":"{}","password":"{}","first_name":null,"last_name":null}})",
                          kEmail, kPassword));
    EXPECT_EQ(sent[1].body,
              fmt::format(R"({{"email":"{}","password":"{}","first_name":"Ana","last_name":null}})",
                          kEmail, kPassword));
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    // header() gives an optional, so nullopt means that the header was not sent at all, as opposed
    // to sent empty.
    EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(session_path())) << "sign-up stores no session";
    EXPECT_TRUE(log.has(spdlog::level::info, "Attempting to sign up user: <redacted, 23 chars>"));
    EXPECT_TRUE(log.has(spdlog::level::info, "User signup successful: <redacted, 23 chars>"));
}

// One reply of the sign-up route and the answer it must become. A value in answer is compared
// whole; an error that starts with "Failed to parse" is only a prefix, and any other error is the
// full text.
struct ReplyCase {
    const char* name;
    int status;
    std::string body;
    // Makes the server cut the connection inside the body, so the client has a status but no
    // complete body.
    bool break_off = false;
    shell::CommandResult answer;
};

class SignUpReplies : public AccountRequestsTest,
                      public ::testing::WithParamInterface<ReplyCase> {};

// Each row runs as a test of its own with a new fixture, so no session or scripted reply carries
// over from one row to the next.
TEST_P(SignUpReplies, BecomeAnswers) {
    const auto& c = GetParam();
    fakes::ScriptedReply reply;
    reply.status = c.status;
    reply.body = c.body;
    reply.break_off_body = c.break_off;
    backend.reply("POST", "/api/auth/signup", reply);
    auto answer = call("auth_signup",
                       fmt::format(R"({{"email": "{}", "password": "{}"}})", kEmail, kPassword));
    if (c.answer) {
        EXPECT_EQ(answer, c.answer);
    } else {
        ASSERT_FALSE(answer) << answer->dump();
        // Comparing only as many characters as the row gives leaves the JSON parser's own wording
        // open. For "not_json" the row ends after "response: ", and whatever the parser adds is
        // accepted.
        EXPECT_EQ(answer.error().substr(0, c.answer.error().size()), c.answer.error());
        // Errors that do not come from parsing are fully determined by the reply, so they must
        // match to the last character, and a matching line must be in the error log. A body that
        // broke off leaves nothing to mask, so there the log line equals the answer.
        if (!c.answer.error().starts_with("Failed to parse")) {
            EXPECT_EQ(answer.error(), c.answer.error());
            // The body reaches the log only as its length.
            EXPECT_TRUE(log.has(
                spdlog::level::err,
                c.break_off ? c.answer.error() : "Signup failed: " + logging::masked(c.body)));
        }
    }
    // Holds for successes too: the "null_message" row carries an access token, and even that must
    // not create a session.
    EXPECT_FALSE(std::filesystem::exists(session_path()));
}

// The rows mark the edges of the mapping. A message that is absent or null gives the default text,
// but an empty one is kept as it is. Status 299 still counts as success. In the array form the
// message is the fourth element, so an array of three is a parse failure. A broken body gives
// "Unknown error" under 502 but a parse failure under 200, because the status is judged first.
INSTANTIATE_TEST_SUITE_P(
    Replies, SignUpReplies,
    ::testing::Values(
        ReplyCase{"message", 201, R"({"message": "Proverite e-poštu"})", false,
                  Json("Proverite e-poštu")},
        ReplyCase{"no_message", 200, "{}", false, Json("User created successfully")},
        ReplyCase{"null_message", 200, R"({"message": null, "access_token": "x"})", false,
                  Json("User created successfully")},
        ReplyCase{"empty_message", 200, R"({"message": ""})", false, Json("")},
        ReplyCase{"array_form", 299, R"([null, null, {"id": 1}, "Gotovo"])", false, Json("Gotovo")},
        ReplyCase{"unauthorised_is_not_special", 401, "Email already registered", false,
                  std::unexpected(std::string("Signup failed: Email already registered"))},
        ReplyCase{"server_error_empty", 500, "", false,
                  std::unexpected(std::string("Signup failed: "))},
        ReplyCase{"body_breaks_off", 502, "partial", true,
                  std::unexpected(std::string("Signup failed: Unknown error"))},
        ReplyCase{"not_json", 200, "<html>", false,
                  std::unexpected(std::string("Failed to parse signup response: "))},
        ReplyCase{"array_of_three", 200, R"([null, null, null])", false,
                  std::unexpected(std::string("Failed to parse signup response: "))},
        ReplyCase{"message_not_text", 200, R"({"message": 5})", false,
                  std::unexpected(
                      std::string("Failed to parse signup response: invalid type: integer `5`"))},
        ReplyCase{"success_body_breaks_off", 200, R"({"message": )", true,
                  std::unexpected(std::string("Failed to parse signup response: "))}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows one good reply from the request body to the sealed file, then checks that a later
// sign-in overwrites every field of the session.
TEST_F(AccountRequestsTest, SignInStoresTheSessionOfAValidReply) {
    sign_in();
    const auto sent = backend.requests("/api/auth/signin");
    ASSERT_EQ(sent.size(), 1u);
    // Sign-in sends the same four fields as sign-up, with both names null.
    EXPECT_EQ(sent[0].body,
              fmt::format(R"({{"email":"{}","password":"{}","first_name":null,"last_name":null}})",
                          kEmail, kPassword));
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(stored_session(), (UserSession{kAccessToken, kRefreshToken, "u-42", kEmail}));
    // The file is searched as raw bytes, because stored_session() would succeed just as well on a
    // file kept in plain text.
    EXPECT_EQ(testing::read_bytes(session_path()).find(kAccessToken), std::string::npos);
    EXPECT_TRUE(log.has(spdlog::level::info, "User signin successful: <redacted, 23 chars>"));
    EXPECT_EQ(call("is_user_authenticated"), Json(true));

    // A second sign-in replaces the session.
    backend.reply_json(
        "/api/auth/signin", 200,
        R"({"access_token": "second-access", "refresh_token": "second-refresh", "user": {}})");
    ASSERT_EQ(call("auth_signin", signin_arguments()), Json("Signed in successfully"));
    // The second reply has an empty user object, so the id becomes "" instead of keeping "u-42"
    // from the first session, and the e-mail address comes from the arguments of the command.
    EXPECT_EQ(stored_session(), (UserSession{"second-access", "second-refresh", "", kEmail}));
}

// One reply of the sign-in route, with the error it must become or the session it must leave
// behind.
struct SignInCase {
    const char* name;
    int status;
    std::string body;
    std::string answer;  // error text, or a prefix of it for parse failures
    // A value here also marks the row as a success; the answer is then the fixed success text and
    // the answer field is not looked at.
    std::optional<UserSession> stored;
};

class SignInReplies : public AccountRequestsTest,
                      public ::testing::WithParamInterface<SignInCase> {};

// The same comparison of the stored session covers both outcomes: a failed sign-in must leave
// nothing, and a successful one exactly the row's session.
TEST_P(SignInReplies, BecomeAnswersAndSessions) {
    const auto& c = GetParam();
    backend.reply_json("/api/auth/signin", c.status, c.body);
    auto answer = call("auth_signin", signin_arguments());
    if (c.stored) {
        EXPECT_EQ(answer, Json("Signed in successfully"));
    } else {
        ASSERT_FALSE(answer);
        // Compared as a prefix for every failing row, which the open-ended parse errors need.
        EXPECT_EQ(answer.error().substr(0, c.answer.size()), c.answer);
        EXPECT_EQ(answer.error().find("secret body"), std::string::npos)
            << "the body never reaches the answer";
    }
    EXPECT_EQ(stored_session(), c.stored);
}

// Statuses 400, 401 and 403 all read as wrong credentials, while 404 and 500 name the status so
// that a server fault is not blamed on the password. A missing refresh token or a null user is an
// invalid response, but a token of the wrong type is a parse failure. The user's details are
// optional: a numeric id is stored as "", and a user that is not an object falls back to the typed
// e-mail address. An address in the reply wins over the typed one, capitals included.
INSTANTIATE_TEST_SUITE_P(
    Replies, SignInReplies,
    ::testing::Values(
        SignInCase{"bad_request", 400, "secret body", "Invalid email or password", std::nullopt},
        SignInCase{"unauthorised", 401, "secret body", "Invalid email or password", std::nullopt},
        SignInCase{"forbidden", 403, "secret body", "Invalid email or password", std::nullopt},
        SignInCase{"server_error_is_not_a_wrong_password", 500, "secret body",
                   "Signin failed: server error (HTTP 500)", std::nullopt},
        SignInCase{"missing_route", 404, "", "Signin failed: server error (HTTP 404)",
                   std::nullopt},
        SignInCase{"no_refresh_token", 200, R"({"access_token": "a", "user": {"id": "1"}})",
                   "Invalid response from server", std::nullopt},
        SignInCase{"null_user", 200, R"({"access_token": "a", "refresh_token": "r", "user": null})",
                   "Invalid response from server", std::nullopt},
        SignInCase{"token_not_text", 200,
                   R"({"access_token": 7, "refresh_token": "r", "user": {}})",
                   "Failed to parse signin response: invalid type: integer `7`", std::nullopt},
        SignInCase{"not_json", 200, "OK", "Failed to parse signin response: ", std::nullopt},
        SignInCase{"numeric_id", 200,
                   R"({"access_token": "", "refresh_token": "r", "user": {"id": 42}})", "",
                   UserSession{"", "r", "", kEmail}},
        SignInCase{"user_not_object", 200,
                   R"({"access_token": "a", "refresh_token": "r", "user": "someone"})", "",
                   UserSession{"a", "r", "", kEmail}},
        SignInCase{
            "reply_email_wins", 200,
            R"({"access_token": "a", "refresh_token": "r", "user": {"id": "9", "email": "Ana@Klinika.rs"}})",
            "", UserSession{"a", "r", "9", "Ana@Klinika.rs"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountRequestsTest, FailureBodiesReachTheErrorLogOnlyAsTheirLength) {
    // A backend that echoes the request puts the e-mail address and the password in its body;
    // the fixture checks that neither reaches any log line.
    const auto echo =
        fmt::format(R"({{"error": "rejected", "request": {{"email": "{}", "password": "{}"}}}})",
                    kEmail, kPassword);
    struct Route {
        const char* path;
        const char* command;
        const char* log_prefix;
    };
    // Both commands accept the same arguments, since sign-up treats the names as optional. Status
    // 401 is a failure for each of them, though only sign-in gives it a special answer.
    for (const Route route : {Route{"/api/auth/signin", "auth_signin", "Signin failed: "},
                              Route{"/api/auth/signup", "auth_signup", "Signup failed: "}}) {
        SCOPED_TRACE(route.command);
        backend.reply_json(route.path, 401, echo);
        EXPECT_FALSE(call(route.command, signin_arguments()));
        EXPECT_TRUE(
            log.has(spdlog::level::err, std::string(route.log_prefix) + logging::masked(echo)));
    }
    // The 401 scripted in the loop still stands for this route, so another call shows that the
    // answer to the page contains nothing of the echoed body.
    EXPECT_EQ(call("auth_signin", signin_arguments()).error(), "Invalid email or password");
}

TEST_F(AccountRequestsTest, UnreachableBackendIsASendFailure) {
    // The address stays the same but nothing answers there any more, so the request fails before
    // there is a status. Only the start of each message is compared, as the rest is the client's
    // description of the error.
    backend.stop();
    auto signin = call("auth_signin", signin_arguments());
    ASSERT_FALSE(signin);
    EXPECT_TRUE(signin.error().starts_with("Failed to send signin request: ")) << signin.error();
    EXPECT_TRUE(call("auth_signup", signin_arguments())
                    .error()
                    .starts_with("Failed to send signup request: "));
}

// The reply has no Content-Length, so the client cannot refuse it up front and has to count while
// it reads. The limit of 1048576 bytes equals 16 chunks of 65536 bytes, so the data after the
// sixteenth chunk goes over it.
TEST_F(AccountRequestsTest, SignInRefusesAnEndlessReplyAtTheBodyCap) {
    const std::string chunk(64 * 1024, '{');
    // The handler uses chunk by reference, so chunk must be declared before the server and outlive
    // it.
    fakes::HostileServer endless([&](fakes::HostileServer::Connection& client) {
        if (client.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n")) {
            // Ends only when a send fails, that is, once the client has given up and closed the
            // connection. A client without a limit would keep this test running.
            while (client.send(chunk)) {
            }
        }
    });
    backend_url = endless.url();
    const auto signin = call("auth_signin", signin_arguments());
    ASSERT_FALSE(signin);
    EXPECT_EQ(signin.error(),
              "Failed to parse signin response: error reading response body for url (" +
                  endless.url() +
                  "/api/auth/signin): reply body larger than the limit of 1048576 bytes");
    // The 200 status had already arrived, so this shows that a good status alone does not store a
    // session.
    EXPECT_FALSE(stored_session().has_value());
}

TEST_F(AccountRequestsTest, SignOutSendsTheBearerTokenWithoutContentTypeAndRemovesTheSession) {
    sign_in();
    // The error status is deliberate: signing out must succeed locally whatever the backend says.
    backend.reply("POST", "/api/auth/signout", scripted(500, "down for maintenance"));
    EXPECT_EQ(call("auth_signout"), Json("Signed out successfully"));
    const auto sent = backend.requests("/api/auth/signout");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    // The token comes from the stored session, so the command has to load the session before it
    // removes the file.
    EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kAccessToken);
    EXPECT_EQ(sent[0].header("Content-Type"), std::nullopt);
    EXPECT_EQ(sent[0].body, "");
    EXPECT_FALSE(std::filesystem::exists(session_path()));
    EXPECT_TRUE(log.has(spdlog::level::info, "Signing out user"));
    EXPECT_TRUE(log.has(spdlog::level::info, "User signed out successfully"));
}

// Here the request gets no reply at all, unlike the 500 in the previous test, and the file must
// still go.
TEST_F(AccountRequestsTest, SignOutSucceedsWithTheBackendDown) {
    sign_in();
    backend.stop();
    EXPECT_EQ(call("auth_signout"), Json("Signed out successfully"));
    EXPECT_FALSE(std::filesystem::exists(session_path()));
}

// A server that does not merge slashes answers "//api/..." with 404: the base address and the
// path meet with one slash, and a path the base address holds is kept.
TEST_F(AccountRequestsTest, BaseAddressAndPathMeetWithOneSlash) {
    // Each row pairs the end of the base address with the path prefix the server must see. For
    // "/velmora/" the sign-in request has to arrive as "/velmora/api/auth/signin", with neither a
    // doubled slash nor a lost prefix.
    const struct {
        const char* base_suffix;
        std::string prefix;
    } cases[] = {{"/", ""}, {"/velmora", "/velmora"}, {"/velmora/", "/velmora"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("base address ending in \"") + c.base_suffix + "\"");
        // A new server for each row starts with an empty request list, so the targets below belong
        // to this row alone.
        fakes::FakeBackend server;
        backend_url = server.url() + c.base_suffix;
        server.reply_json(c.prefix + "/api/auth/signin", 200, valid_signin_reply());
        server.reply("GET", c.prefix + "/api/user/profile",
                     scripted(200, R"({"profile": null, "usage_stats": null})"));
        server.reply_json(c.prefix + "/api/auth/signout", 200, "{}");
        EXPECT_EQ(call("auth_signin", signin_arguments()), Json("Signed in successfully"));
        EXPECT_TRUE(call("get_user_profile"));
        EXPECT_EQ(call("auth_signout"), Json("Signed out successfully"));
        std::vector<std::string> targets;
        for (const auto& request : server.requests()) {
            targets.push_back(request.target);
        }
        // Compares the whole list in order, so an extra request, such as a retry under another
        // path, fails as well as a wrong target.
        EXPECT_EQ(targets, (std::vector<std::string>{c.prefix + "/api/auth/signin",
                                                     c.prefix + "/api/user/profile",
                                                     c.prefix + "/api/auth/signout"}));
    }
}

// Without a session there is no token to send, so the command answers success without contacting
// the backend.
TEST_F(AccountRequestsTest, SignOutWithoutSessionSendsNothing) {
    EXPECT_EQ(call("auth_signout"), Json("Signed out successfully"));
    EXPECT_EQ(backend.request_count(), 0u);
}

// Only the two known members, profile and usage_stats, reach the page, with their contents
// unchanged; the "extra" member of the reply is dropped.
TEST_F(AccountRequestsTest, ProfileIsPassedThrough) {
    sign_in();
    const std::string body =
        R"({"usage_stats": {"total_recording_minutes": 12.5, "total_transcriptions": 3}, "profile": {"first_name": "Ana", "email": "a@k.rs"}, "extra": 1})";
    backend.reply("GET", "/api/user/profile", scripted(200, body));
    EXPECT_EQ(
        call("get_user_profile"),
        Json({{"profile", {{"first_name", "Ana"}, {"email", "a@k.rs"}}},
              {"usage_stats", {{"total_recording_minutes", 12.5}, {"total_transcriptions", 3}}}}));
    const auto sent = backend.requests("/api/user/profile");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kAccessToken);
}

struct ProfileCase {
    const char* name;
    int status;
    std::string body;
    shell::CommandResult answer;  // for errors: the text, or its prefix for parse failures
};

class ProfileReplies : public AccountRequestsTest,
                       public ::testing::WithParamInterface<ProfileCase> {};

// Signs in first, because the request needs the token of a stored session.
TEST_P(ProfileReplies, BecomeAnswersAndKeepTheSession) {
    const auto& c = GetParam();
    sign_in();
    backend.reply("GET", "/api/user/profile", scripted(c.status, c.body));
    auto answer = call("get_user_profile");
    if (c.answer) {
        EXPECT_EQ(answer, c.answer);
    } else {
        ASSERT_FALSE(answer);
        // This is a prefix check for all errors, so the row with the empty 500 body would also
        // accept a longer message.
        EXPECT_TRUE(answer.error().starts_with(c.answer.error())) << answer.error();
    }
    EXPECT_TRUE(stored_session().has_value()) << "no reply signs the user out";
}

// A null record and a missing one differ: null is passed on as null, while a missing usage_stats
// is a parse failure. In the array form the first element is the profile and the second the
// statistics. Status 401 has its own text, and other failures repeat the body, so 403 with "nope"
// ends in "nope".
INSTANTIATE_TEST_SUITE_P(
    Replies, ProfileReplies,
    ::testing::Values(
        ProfileCase{"null_profile", 200,
                    R"({"profile": null, "usage_stats": {"total_summarizations": 0}})",
                    Json({{"profile", nullptr}, {"usage_stats", {{"total_summarizations", 0}}}})},
        // Values of types the page does not expect are its to read: they pass through as sent.
        ProfileCase{"values_of_unexpected_types", 200,
                    R"({"profile": {"first_name": {"text": "Ana"}, "email": ["a@k.rs"]},
                        "usage_stats": {"total_recording_minutes": "1.5",
                                        "total_transcriptions": {"count": 7},
                                        "total_summarizations": true}})",
                    Json({{"profile", {{"first_name", {{"text", "Ana"}}}, {"email", {"a@k.rs"}}}},
                          {"usage_stats",
                           {{"total_recording_minutes", "1.5"},
                            {"total_transcriptions", {{"count", 7}}},
                            {"total_summarizations", true}}}})},
        ProfileCase{"records_of_unexpected_types", 200,
                    R"({"profile": "Ana", "usage_stats": [12.5, "7"]})",
                    Json({{"profile", "Ana"}, {"usage_stats", Json::array({12.5, "7"})}})},
        ProfileCase{"array_form", 200, R"([{"first_name": "Ana"}, null])",
                    Json({{"profile", {{"first_name", "Ana"}}}, {"usage_stats", nullptr}})},
        ProfileCase{"missing_usage_stats", 200, R"({"profile": {}})",
                    std::unexpected(std::string(
                        "Failed to parse profile response: missing field `usage_stats`"))},
        ProfileCase{"expired", 401, "token expired",
                    std::unexpected(std::string("Authentication expired. Please log in again."))},
        ProfileCase{"server_error_empty", 500, "",
                    std::unexpected(std::string("Failed to fetch profile: "))},
        ProfileCase{"forbidden", 403, "nope",
                    std::unexpected(std::string("Failed to fetch profile: nope"))}),
    [](const auto& info) { return std::string(info.param.name); });

// Complements the prefix check of ProfileReplies with a full comparison. The second call gets the
// same answer only because the first one left the session in place.
TEST_F(AccountRequestsTest, ProfileExpiredAnswerIsExact) {
    sign_in();
    backend.reply("GET", "/api/user/profile", scripted(401, "x"));
    EXPECT_EQ(call("get_user_profile").error(), "Authentication expired. Please log in again.");
    EXPECT_EQ(call("get_user_profile").error(), "Authentication expired. Please log in again.");
}

TEST_F(AccountRequestsTest, ProfileFailsToSendWhenTheBackendIsDownOrTheTokenCannotBeAHeader) {
    sign_in();
    backend.stop();
    EXPECT_TRUE(call("get_user_profile").error().starts_with("Failed to fetch user profile: "));

    // This server is running, so the second failure can only come from the token and not from the
    // network.
    fakes::FakeBackend other;
    backend_url = other.url();
    // The JSON escapes decode to a real carriage return and line feed inside the token. Saving
    // accepts it, so the refusal has to happen when the request is built.
    ASSERT_EQ(
        call(
            "save_user_session",
            R"({"session": {"access_token": "a\r\nX-Injected: 1", "refresh_token": "r", "user_id": "", "email": "e"}})"),
        Json("User session saved"));
    EXPECT_TRUE(call("get_user_profile").error().starts_with("Failed to fetch user profile: "));
    // Nothing may arrive, not even a request without the Authorization header.
    EXPECT_EQ(other.request_count(), 0u);
}

// A backend that takes an account request and never answers holds the command only until the
// program ends, not for the request's own limits; and nothing is tried again afterwards.
struct HeldRequestCase {
    const char* name;
    const char* command;
    const char* arguments;
    const char* method;
    const char* path;
    bool signed_in;  // sign-out and the profile reach the backend only with a saved session
    // A failure's text up to the client's description of the stopped request, or the answer.
    const char* answer;
    // Selects how answer is read: as the beginning of an error text when true, as the whole
    // successful answer when false.
    bool fails;
    // Whether a session must exist once the command has returned; only a row that signed in first
    // can expect one.
    bool session_after;
};

class HeldRequests : public AccountRequestsTest,
                     public ::testing::WithParamInterface<HeldRequestCase> {};

TEST_P(HeldRequests, EndWithTheProgram) {
    const auto& c = GetParam();
    if (c.signed_in) {
        sign_in();
    }
    // Is 1 in the rows that signed in and 0 in the others, so the checks below count from here.
    const auto before = backend.request_count();
    fakes::ScriptedReply silence;
    silence.hold = true;
    backend.reply(c.method, c.path, silence);
    // Written by the caller thread and read only after join(), which makes the access safe without
    // a lock. It is declared before the thread so that it outlives it.
    shell::CommandResult answer;
    std::jthread caller([&] { answer = call(c.command, c.arguments); });
    // The stop must come after the request has reached the server; otherwise the test might cancel
    // a command that had not sent anything yet.
    ASSERT_TRUE(backend.wait_for_requests(before + 1));
    api::stop_backend_requests(app);
    caller.join();

    if (c.fails) {
        ASSERT_FALSE(answer) << answer->dump();
        // The row gives the first part and the rest is put together here, so a sign-up must end in
        // "/api/auth/signup): cancelled".
        EXPECT_EQ(answer.error(), fmt::format("{}error sending request for url ({}{}): cancelled",
                                              c.answer, backend.url(), c.path));
    } else {
        EXPECT_EQ(answer, Json(c.answer));
    }
    EXPECT_EQ(backend.requests(c.path).size(), 1u);
    // The total is checked besides the count for the path, so a follow-up request to some other
    // route would also fail the test.
    EXPECT_EQ(backend.request_count(), before + 1);
    EXPECT_EQ(backend.held(), 1u);
    EXPECT_EQ(stored_session().has_value(), c.session_after);
}

// The two signed-in rows end differently: a cancelled sign-out still succeeds and removes the
// session, while a cancelled profile request fails and keeps it.
INSTANTIATE_TEST_SUITE_P(
    AtTheProgramsEnd, HeldRequests,
    ::testing::Values(
        HeldRequestCase{"sign_up", "auth_signup",
                        R"({"email": "ana.petrovic@klinika.rs", "password": "Lozinka#2024"})",
                        "POST", "/api/auth/signup", false, "Failed to send signup request: ", true,
                        false},
        HeldRequestCase{"sign_in", "auth_signin",
                        R"({"email": "ana.petrovic@klinika.rs", "password": "Lozinka#2024"})",
                        "POST", "/api/auth/signin", false, "Failed to send signin request: ", true,
                        false},
        // The local sign-out does not depend on the backend: it still removes the session.
        HeldRequestCase{"sign_out", "auth_signout", "{}", "POST", "/api/auth/signout", true,
                        "Signed out successfully", false, false},
        HeldRequestCase{"profile", "get_user_profile", "{}", "GET", "/api/user/profile", true,
                        "Failed to fetch user profile: ", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::account
