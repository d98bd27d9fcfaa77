// The accessibility helper: the program's AT-SPI client, in a process of its own because
// libatspi and GTK's accessibility bridge cannot share one. It answers the program's requests
// on the socket it inherits and ends when that socket closes or the program dies.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

#include "common/file_descriptor.h"
#include "common/log_output.h"
#include "platform/linux/atspi/atspi_backend.h"
#include "platform/linux/atspi/focus_notices.h"
#include "platform/linux/atspi_helper/automation_server.h"

namespace {

using velmora::FileDescriptor;

// The descriptor number after `option` ("--socket N"); -1 without one.
int descriptor_argument(int argc, char** argv, std::string_view option) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == option) {
            const std::string_view text(argv[i + 1]);
            int fd = -1;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
            if (error == std::errc() && end == text.data() + text.size() && fd >= 0) {
                return fd;
            }
        }
    }
    return -1;
}

// Where the process descriptor of the program cannot be had: looks every 250 ms.
void poll_for_program(pid_t program, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    while (!woken.wait_for(lock, stop, std::chrono::milliseconds(250), [] { return false; }) &&
           !stop.stop_requested()) {
        if (::getppid() != program) {
            ::_exit(1);
        }
    }
}

// Ends this process once the program that started it is gone, even when the socket does not
// close with it (another process of the program's still holding its end). Not
// PR_SET_PDEATHSIG: that fires when the thread that started us ends, and the program starts
// the helper again from whichever of its threads finds it dead. Waits on the program's process
// descriptor, which costs no wake-up until it ends; `stopped` ends the wait.
void end_with_program(pid_t program, int stopped, std::stop_token stop) {
    // Through syscall: this glibc's pidfd_open declaration lacks C linkage for C++.
    const FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, program, 0)));
    if (!process.valid() || stopped < 0) {
        poll_for_program(program, stop);
        return;
    }
    // Gone before the descriptor was taken: it may name another process by now.
    if (::getppid() != program) {
        ::_exit(1);
    }
    pollfd waits[2] = {{process.get(), POLLIN, 0}, {stopped, POLLIN, 0}};
    while (!stop.stop_requested()) {
        if (::poll(waits, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (waits[0].revents != 0) {
            ::_exit(1);
        }
    }
}

// The thread running end_with_program, stopped and joined when this goes.
class ProgramWatch {
  public:
    explicit ProgramWatch(pid_t program)
        : stopped_(::eventfd(0, EFD_CLOEXEC)), thread_([this, program](std::stop_token stop) {
              end_with_program(program, stopped_.get(), stop);
          }) {}
    ~ProgramWatch() {
        thread_.request_stop();
        const std::uint64_t one = 1;
        (void)!::write(stopped_.get(), &one, sizeof one);
    }
    ProgramWatch(const ProgramWatch&) = delete;
    ProgramWatch& operator=(const ProgramWatch&) = delete;

  private:
    FileDescriptor stopped_;
    std::jthread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    const int fd = descriptor_argument(argc, argv, "--socket");
    if (fd < 0) {
        std::cerr << "velmora-atspi-helper: started by Velmora only (--socket N)\n";
        return 2;
    }
    // The program's focus monitor learns of every change of focus from these, without asking.
    const FileDescriptor notices(descriptor_argument(argc, argv, "--focus-notices"));
    // A program that died before this line left us to init, and its end of the socket closed.
    const pid_t program = ::getppid();
    if (program == 1) {
        return 1;
    }
    const ProgramWatch watch(program);
    std::signal(SIGPIPE, SIG_IGN);
    velmora::logging::enable_log_output_from_environment();
    auto backend = velmora::platform::atspi::start_in_process_atspi_backend(
        [&notices] {
            if (notices.valid()) {
                velmora::platform::atspi::send_focus_notice(notices.get());
            }
        },
        program);
    velmora::platform::atspi::AutomationServer server(*backend.automation, *backend.keyboard);
    velmora::platform::atspi::serve_connection(fd, server);
    ::close(fd);
    return 0;
}
