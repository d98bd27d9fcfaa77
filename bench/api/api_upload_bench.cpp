// Upload of a 25 MiB recording through transcribe_audio_unified against `curl -F` of the same
// bytes to the same server: the stand-in backend, a process of its own on 127.0.0.1. The sides
// take turns in one run. Both compared sides are whole processes, each started, reading the
// file and uploading it: this program in its client mode, and curl. The upload inside a process
// already running (what the program itself pays) is timed in the same turns and shown beside
// them. Goal: ratio of the whole-process medians <= 1.2.
//
//   api_upload_bench [ROUNDS]               (7 unless given)
//   api_upload_bench --upload FILE URL      the client mode: one upload, exit status 0 when it
//                                           succeeded
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <thread>

#include "api/dictation_service.h"
#include "bench_support.h"
#include "fakes/fake_shell.h"

extern char** environ;

namespace {

using namespace velmora;

class SignedIn final : public api::SessionSource {
  public:
    std::expected<std::optional<std::string>, std::string> access_token(shell::Shell&) override {
        return std::optional<std::string>("bench-token");
    }
};

bool upload(const std::string& url, std::span<const std::uint8_t> audio) {
    fakes::FakeShell app;
    api::DictationServices services;
    services.access.sessions = std::make_shared<SignedIn>();
    services.access.base_url = [&] { return url; };
    return api::transcribe_unified(services, app, audio).has_value();
}

// The file's bytes, mapped rather than copied into a buffer first: as curl reads the file piece
// by piece while it sends, the pages come in as the upload reaches them. Reading the whole file
// into a zeroed vector first made this side zero and copy 25 MiB before its upload began, work
// that the program, holding the recording already, never does.
class MappedFile {
  public:
    explicit MappedFile(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (fd >= 0 && ::fstat(fd, &status) == 0 && status.st_size > 0) {
            size_ = static_cast<std::size_t>(status.st_size);
            void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            data_ = mapped == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(mapped);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    ~MappedFile() {
        if (data_ != nullptr) {
            ::munmap(const_cast<std::uint8_t*>(data_), size_);
        }
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Empty when the file could not be mapped.
    std::span<const std::uint8_t> bytes() const {
        return data_ == nullptr ? std::span<const std::uint8_t>() : std::span(data_, size_);
    }

  private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// The stand-in backend, started with a free port and ended with this object.
class StandInBackend {
  public:
    explicit StandInBackend(const std::filesystem::path& output) {
        const std::string port_argument = "0";
        char* argv[] = {const_cast<char*>(VELMORA_FAKE_BACKEND), const_cast<char*>("--port"),
                        const_cast<char*>(port_argument.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, VELMORA_FAKE_BACKEND, &actions, nullptr, argv, environ) != 0) {
            pid_ = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; pid_ != 0 && i < 500 && url_.empty(); ++i) {
            std::ifstream in(output);
            std::string listening, on;
            int port = 0;
            if (in >> listening >> on >> port && listening == "listening") {
                url_ = "http://127.0.0.1:" + std::to_string(port);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    ~StandInBackend() {
        if (pid_ != 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    StandInBackend(const StandInBackend&) = delete;
    StandInBackend& operator=(const StandInBackend&) = delete;

    // Empty when it did not start.
    const std::string& url() const { return url_; }

  private:
    pid_t pid_ = 0;
    std::string url_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--upload") {
        const MappedFile file(argv[2]);
        return !file.bytes().empty() && upload(argv[3], file.bytes()) ? 0 : 1;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::printf("load average at start: %s\n", bench::load_average().c_str());
    std::vector<std::uint8_t> audio(api::MAX_AUDIO_SIZE);
    const bench::ScratchDir scratch;
    std::mt19937 random(7);
    for (auto& byte : audio) {
        byte = static_cast<std::uint8_t>(random());
    }
    // A WebM recording as the page sends it: uploaded as it is, with no conversion.
    const std::uint8_t webm_signature[] = {0x1A, 0x45, 0xDF, 0xA3};
    std::copy(std::begin(webm_signature), std::end(webm_signature), audio.begin());
    const auto file = scratch.path() / "audio.webm";
    bench::write_file(file, std::string(audio.begin(), audio.end()));

    const StandInBackend backend(scratch.path() / "backend.out");
    if (backend.url().empty()) {
        std::fprintf(stderr, "the stand-in backend did not start\n");
        return 1;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::vector<std::string> ours = {self, "--upload", file.string(), backend.url()};
    const std::vector<std::string> curl = {
        "curl",
        "-sS",
        "-o",
        "/dev/null",
        "-H",
        "Authorization: Bearer bench-token",
        "-F",
        "audio=@" + file.string() + ";type=audio/webm;filename=audio.webm",
        backend.url() + "/api/transcribe"};

    // The server's first request pays for its own start (a thread, its first memory): an
    // untimed one here, so that no side's first round carries it.
    if (!upload(backend.url(), audio)) {
        std::fprintf(stderr, "transcription failed\n");
        return 1;
    }
    const std::string ours_name = "transcribe_audio_unified, whole process";
    const std::string curl_name = "curl -F, whole process";
    const std::string inside_name = "transcribe_audio_unified inside a running process";
    std::printf(
        "upload 25 MiB to the stand-in backend on 127.0.0.1, %d rounds in turns; each whole "
        "process is timed from its start to its exit\n",
        rounds);
    const auto times = bench::take_turns(
        rounds, {{ours_name, [&] { return bench::elapsed_ms([&] { bench::run_or_die(ours); }); }},
                 {curl_name, [&] { return bench::elapsed_ms([&] { bench::run_or_die(curl); }); }},
                 {inside_name, [&] {
                      return bench::elapsed_ms([&] {
                          if (!upload(backend.url(), audio)) {
                              std::fprintf(stderr, "transcription failed\n");
                              std::exit(1);
                          }
                      });
                  }}});
    bench::print_median(ours_name, times[0]);
    bench::print_median(curl_name, times[1]);
    bench::print_median(inside_name + " (no process start, no file read)", times[2]);
    std::printf("ratio of medians, whole processes: %.2f (goal <= 1.2)\n",
                bench::median(times[0]) / bench::median(times[1]));
    std::printf("load average at end: %s\n", bench::load_average().c_str());
    return 0;
}
