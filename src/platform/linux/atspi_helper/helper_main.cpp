// The accessibility helper: the program's AT-SPI client, in a process of its own because
// libatspi and GTK's accessibility bridge cannot share one. It answers the program's requests
// on the socket it inherits and ends when that socket closes or the program dies.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <iostream>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

#include "common/log_output.h"
#include "platform/linux/atspi/atspi_backend.h"
#include "platform/linux/atspi_helper/automation_server.h"

namespace {

// The socket's number from "--socket N"; -1 without one.
int socket_argument(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--socket") {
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

// Ends this process once the program that started it is gone, even when the socket does not
// close with it (another process of the program's still holding its end). Not
// PR_SET_PDEATHSIG: that fires when the thread that started us ends, and the program starts
// the helper again from whichever of its threads finds it dead.
void end_with_program(pid_t program, std::stop_token stop) {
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

}  // namespace

int main(int argc, char** argv) {
    const int fd = socket_argument(argc, argv);
    if (fd < 0) {
        std::cerr << "velmora-atspi-helper: started by Velmora only (--socket N)\n";
        return 2;
    }
    // A program that died before this line left us to init, and its end of the socket closed.
    const pid_t program = ::getppid();
    if (program == 1) {
        return 1;
    }
    std::jthread watch([program](std::stop_token stop) { end_with_program(program, stop); });
    std::signal(SIGPIPE, SIG_IGN);
    velmora::logging::enable_log_output_from_environment();
    auto backend = velmora::platform::atspi::start_in_process_atspi_backend();
    velmora::platform::atspi::AutomationServer server(*backend.automation, *backend.keyboard);
    velmora::platform::atspi::serve_connection(fd, server);
    ::close(fd);
    return 0;
}
