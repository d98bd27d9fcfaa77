// The stand-in backend as the end-to-end test runs it: its own process, a journal file, and
// replies the program's own readers accept.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "account/auth_records.h"
#include "common/temp_folder.h"

// Each test starts the backend program as a child process, learns its port from the child's
// standard output, sends requests over loopback and, where it checks the journal, reads the file
// the child wrote. That reading happens while the child still runs, so a line must be on disk soon
// after its reply. The temporary folder is declared before the process: locals are destroyed in
// reverse order, so the child has ended before its folder goes. A failed start shows as an empty
// port, which is asserted on before a client is built.
extern char** environ;

namespace velmora {
namespace {

// An open file descriptor, closed once.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        // Zero is a valid descriptor, so "holds nothing" is -1; setting it after the close makes a
        // later reset, the destructor's included, do nothing.
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
};

// velmora_fake_backend running on a port of its own, ended and reaped when this goes.
class FakeBackendProcess {
  public:
    explicit FakeBackendProcess(const std::string& journal, std::vector<std::string> options = {}) {
        int out[2];
        // O_CLOEXEC closes both pipe ends in the child at exec; the copy that dup2 puts on
        // standard output does not carry the flag and stays open.
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        Descriptor read_end(out[0]);
        Descriptor write_end(out[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
        // Port 0 leaves the choice to the child, so a port already in use cannot get in the way,
        // but the number has to be read back.
        std::vector<std::string> words = {VELMORA_FAKE_BACKEND, "--port", "0", "--journal",
                                          journal};
        words.insert(words.end(), options.begin(), options.end());
        // The pointers borrow the buffers of words, so words must not change between here and the
        // spawn. posix_spawn needs the null pointer at the end.
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The child must hold the last write end: if the parent kept its own, a child that died
        // early would give no end-of-file and read_port would wait out its whole deadline.
        write_end.reset();
        if (spawned != 0) {
            // A failed spawn leaves the pid unspecified, so -1 is put back for the destructor to
            // test.
            pid_ = -1;
            return;
        }
        port_ = read_port(read_end.get());
    }

    ~FakeBackendProcess() {
        // kill with 0 or -1 would signal many processes, hence the test for a real pid. The wait
        // has no time limit, so the child must end on SIGTERM.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    FakeBackendProcess(const FakeBackendProcess&) = delete;
    FakeBackendProcess& operator=(const FakeBackendProcess&) = delete;

    // The port it announced; none when it did not start.
    std::optional<int> port() const { return port_; }

  private:
    // Reads "listening on PORT"; the deadline is a safety net against a tool that hangs.
    static std::optional<int> read_port(int fd) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // A pipe may deliver the line in pieces, so text is gathered until a newline has come.
        while (text.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{fd, POLLIN, 0};
            // Slices of 100 ms let the loop look at the deadline; a time-out (0) and an error such
            // as an interrupted call (-1) both go round again.
            if (::poll(&waiting, 1, 100) <= 0) {
                continue;
            }
            char buffer[256];
            const auto got = ::read(fd, buffer, sizeof buffer);
            // Zero is end-of-file: no process holds the write end any more, so waiting longer
            // would bring nothing.
            if (got <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(got));
        }
        constexpr std::string_view kPrefix = "listening on ";
        if (!text.starts_with(kPrefix)) {
            return std::nullopt;
        }
        // The conversion stops at the first character that is not a digit: "listening on 40123\n"
        // loses its 13-character prefix and gives 40123.
        return std::stoi(text.substr(kPrefix.size()));
    }

    pid_t pid_ = -1;
    std::optional<int> port_;
};

// A journal that cannot be opened gives an empty list; a line that is not JSON throws, which fails
// the test.
std::vector<nlohmann::json> journal_lines(const std::filesystem::path& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

TEST(FakeBackendServer, JournalsEveryAccountRouteAndAnswersWhatTheProgramReads) {
    testing_support::TempFolder folder;
    const auto journal = folder.path() / "journal.jsonl";
    FakeBackendProcess backend(journal.string());
    ASSERT_TRUE(backend.port().has_value()) << "the tool did not announce its port";
    httplib::Client client("127.0.0.1", *backend.port());
    const std::string credentials =
        account::auth_request_body("lekar@example.org", "tajna", "Ana", std::nullopt);

    const auto signin = client.Post("/api/auth/signin", credentials, "application/json");
    ASSERT_TRUE(signin);
    EXPECT_EQ(signin->status, 200) << signin->body;
    const auto auth = account::parse_auth_response(signin->body);
    ASSERT_TRUE(auth.has_value()) << auth.error();
    // The address passed here differs from the one in the request, so the expectation below shows
    // that the session takes its email from the reply.
    const auto session = account::session_from_signin(*auth, "typed@example.org");
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->email, "lekar@example.org");

    const auto signup = client.Post("/api/auth/signup", credentials, "application/json");
    ASSERT_TRUE(signup);
    EXPECT_EQ(signup->status, 200) << signup->body;
    const auto created = account::parse_auth_response(signup->body);
    ASSERT_TRUE(created.has_value()) << created.error();
    EXPECT_EQ(created->message, "User created successfully");

    const auto profile =
        client.Get("/api/user/profile", httplib::Headers{{"Authorization", "Bearer fake-access"}});
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->status, 200) << profile->body;
    const auto read = account::parse_profile_response(profile->body);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ((*read)["profile"]["first_name"], "Ana");
    EXPECT_TRUE((*read)["usage_stats"]["total_transcriptions"].is_number());

    const auto signout = client.Post("/api/auth/signout", "", "application/json");
    ASSERT_TRUE(signout);
    EXPECT_EQ(signout->status, 200) << signout->body;

    // A summary body without a text still gets its answer and its line.
    const auto summary = client.Post("/api/summarize", R"({"text":5})", "application/json");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->status, 200) << summary->body;

    std::vector<std::string> routes;
    for (const auto& line : journal_lines(journal)) {
        routes.push_back(line.at("method").get<std::string>() + " " +
                         line.at("path").get<std::string>());
    }
    // Comparing the whole list catches a missing, doubled or reordered line, not just a wrong one.
    EXPECT_EQ(routes, (std::vector<std::string>{"POST /api/auth/signin", "POST /api/auth/signup",
                                                "GET /api/user/profile", "POST /api/auth/signout",
                                                "POST /api/summarize"}));
}

TEST(FakeBackendServer, AnswersTheProfileFromAFileAsItStands) {
    testing_support::TempFolder folder;
    const auto journal = folder.path() / "journal.jsonl";
    const auto profile_file = folder.path() / "profile.json";
    // The spaces and the number written as a string would show if the backend parsed the file and
    // wrote it out afresh.
    const std::string body =
        R"({"profile": {"first_name": "Ana"}, "usage_stats": {"total_recording_minutes": "1.5"}})";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the backend starts.
    std::ofstream(profile_file) << body;
    FakeBackendProcess backend(journal.string(), {"--profile-file", profile_file.string()});
    ASSERT_TRUE(backend.port().has_value()) << "the tool did not announce its port";
    httplib::Client client("127.0.0.1", *backend.port());

    const auto profile =
        client.Get("/api/user/profile", httplib::Headers{{"Authorization", "Bearer fake-access"}});
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->status, 200);
    EXPECT_EQ(profile->body, body);
    const auto read = account::parse_profile_response(profile->body);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ((*read)["usage_stats"]["total_recording_minutes"], "1.5");
}

TEST(FakeBackendServer, KeepsEachUploadedRecordingWhenAsked) {
    testing_support::TempFolder folder;
    const auto journal = folder.path() / "journal.jsonl";
    FakeBackendProcess backend(journal.string(), {"--keep-uploads", folder.path().string()});
    ASSERT_TRUE(backend.port().has_value()) << "the tool did not announce its port";
    httplib::Client client("127.0.0.1", *backend.port());
    // The recording arrives in many pieces when large, and after another part of the form
    // when the form has one; only the audio part is the recording.
    std::string large(3 * 1024 * 1024, '\0');
    // The pattern repeats every 251 bytes, which fits no power-of-two block: byte 0 is 0 but byte
    // 4096 is 247, so blocks of that size put back in the wrong order would show.
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>(i * 7919 % 251);
    }
    // What is sent, paired with the bytes that the kept file must hold.
    struct Upload {
        std::string recording;
        httplib::MultipartFormDataItems form;
    };
    // The length is given because a plain C string would end at the zero byte. The line break and
    // two dashes resemble the start of a form boundary, which must not cut the recording short.
    const std::string first("\x1A\x45\xDF\xA3\0\r\n--first", 13);
    const Upload uploads[] = {
        {first, {{"audio", first, "audio.webm", "audio/webm"}}},
        {"second recording",
         {{"note", "not the recording", "", ""},
          {"audio", "second recording", "audio.webm", "audio/webm"}}},
        {large, {{"audio", large, "audio.webm", "audio/webm"}}},
    };
    for (const auto& upload : uploads) {
        const auto reply = client.Post("/api/transcribe", upload.form);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200) << reply->body;
    }

    const auto lines = journal_lines(journal);
    // The loop below indexes uploads by journal line, so the counts must agree before it runs.
    ASSERT_EQ(lines.size(), std::size(uploads));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto kept = lines[i].at("kept").get<std::string>();
        // Kept files are numbered from 1 in the order of arrival.
        EXPECT_EQ(std::filesystem::path(kept).filename(), "upload-" + std::to_string(i + 1));
        std::ifstream in(kept, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), {});
        // EXPECT_TRUE with a short message keeps a mismatch from printing 3 MiB of binary data, as
        // EXPECT_EQ would try to.
        EXPECT_TRUE(content == uploads[i].recording) << kept << ": " << content.size() << " bytes";
        // For the second upload this is 16, the length of "second recording"; the 17 bytes of the
        // note do not count.
        EXPECT_EQ(lines[i].at("audio_bytes"), uploads[i].recording.size());
        EXPECT_EQ(lines[i].at("file_name"), "audio.webm");
        EXPECT_EQ(lines[i].at("content_type"), "audio/webm");
    }
}

}  // namespace
}  // namespace velmora
