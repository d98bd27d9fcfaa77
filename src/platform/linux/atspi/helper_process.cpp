/*
 * Starts the helper as a child process, holds the program's ends of its socket and notice pipe,
 * and sees to its end. Starting makes both channels first, spawns the child with its ends left
 * open, then hands the pid and our ends to a HelperLink. From then on the pid is the state that
 * matters: while it is positive the child still has to be reaped, and -1 makes any later ending do
 * nothing.
 */
#include "platform/linux/atspi/helper_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "common/file_descriptor.h"
#include "platform/linux/atspi/focus_notices.h"

extern char** environ;

namespace velmora::platform::atspi {
namespace {

// Pairs init with destroy, so early returns leak nothing. Not copyable, because both copies would
// destroy the same actions.
class SpawnActions {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
};

class HelperProcess final : public HelperLink {
  public:
    HelperProcess(pid_t pid, FileDescriptor socket, FileDescriptor notices)
        : pid_(pid), socket_(std::move(socket)), notices_(std::move(notices)) {}
    ~HelperProcess() override { end(std::chrono::milliseconds(500)); }

    int socket() const override { return socket_.get(); }
    int focus_notices() const override { return notices_.get(); }

    // May be called more than once: after the child is reaped or let go, pid_ is -1 and the call
    // returns at once. This is why the destructor can call it whatever happened before.
    void end(std::chrono::milliseconds grace) override {
        if (pid_ <= 0) {
            return;
        }
        // The helper leaves when its socket closes.
        socket_.reset();
        const auto give_up = std::chrono::steady_clock::now() + grace;
        while (std::chrono::steady_clock::now() < give_up) {
            if (reaped(WNOHANG)) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // One more look before killing, for a helper that left during the last sleep or a grace of
        // zero, where the loop never ran. An unreaped child keeps its pid, so the signal cannot
        // reach another process.
        if (!reaped(WNOHANG)) {
            ::kill(pid_, SIGKILL);
            // Blocks until the killed child is collected, so no zombie stays behind.
            reaped(0);
        }
    }

    void let_go() override {
        socket_.reset();
        // Makes the destructor's end() return without waiting or killing.
        pid_ = -1;
    }

  private:
    bool reaped(int options) {
        for (;;) {
            const pid_t done = ::waitpid(pid_, nullptr, options);
            // ECHILD means there is no such child left to wait for, which counts as reaped;
            // otherwise end() would go on to signal a pid it no longer owns.
            if (done == pid_ || (done < 0 && errno == ECHILD)) {
                pid_ = -1;
                return true;
            }
            if (done < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
    }

    pid_t pid_;
    FileDescriptor socket_;
    FileDescriptor notices_;
};

}  // namespace

std::expected<std::unique_ptr<HelperLink>, std::string> start_helper_process(
    const std::filesystem::path& program) {
    int ends[2] = {-1, -1};
    // Close-on-exec, so no other child of this process (web processes) holds the helper's end.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return std::unexpected(std::string("Could not make the helper's socket: ") +
                               std::strerror(errno));
    }
    FileDescriptor ours(ends[0]);
    // Our copies of the child's ends close when this function returns. Were they kept, the notice
    // pipe would never reach end of file after the helper died.
    FileDescriptor theirs(ends[1]);
    auto notices = make_focus_notice_pipe();
    if (!notices) {
        return std::unexpected(notices.error());
    }
    SpawnActions actions;
    // dup2 onto itself clears close-on-exec in the child alone.
    posix_spawn_file_actions_adddup2(actions.get(), theirs.get(), theirs.get());
    posix_spawn_file_actions_adddup2(actions.get(), notices->write_end.get(),
                                     notices->write_end.get());
    const std::string path = program.string();
    // The numbers hold in the child too, since each descriptor is duplicated onto itself. These
    // strings are named locals because argv only points into them.
    const std::string number = std::to_string(theirs.get());
    const std::string notice_number = std::to_string(notices->write_end.get());
    std::vector<char*> argv = {
        const_cast<char*>(path.c_str()),          const_cast<char*>("--socket"),
        const_cast<char*>(number.c_str()),        const_cast<char*>("--focus-notices"),
        const_cast<char*>(notice_number.c_str()), nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (const int failed =
            ::posix_spawn(&pid, path.c_str(), actions.get(), nullptr, argv.data(), environ);
        failed != 0) {
        return std::unexpected("Could not start " + path + ": " + std::strerror(failed));
    }
    return std::make_unique<HelperProcess>(pid, std::move(ours), std::move(notices->read_end));
}

std::filesystem::path helper_beside_this_program() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    // With the program at /opt/app/main this gives /opt/app/velmora-atspi-helper; if the link
    // cannot be read, just the bare name.
    return (error ? std::filesystem::path() : self.parent_path()) / "velmora-atspi-helper";
}

}  // namespace velmora::platform::atspi
