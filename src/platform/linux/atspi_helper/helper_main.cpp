// The accessibility helper: the program's AT-SPI client, in a process of its own because
// libatspi and GTK's accessibility bridge cannot share one. It answers the program's requests
// on the socket it inherits and ends when that socket closes or the program dies.
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <iostream>
#include <string_view>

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

}  // namespace

int main(int argc, char** argv) {
    const int fd = socket_argument(argc, argv);
    if (fd < 0) {
        std::cerr << "velmora-atspi-helper: started by Velmora only (--socket N)\n";
        return 2;
    }
    // Ends with the program even when the program cannot close the socket (killed outright);
    // a program that died before this line left us to init.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) {
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    velmora::logging::enable_log_output_from_environment();
    auto backend = velmora::platform::atspi::start_in_process_atspi_backend();
    velmora::platform::atspi::AutomationServer server(*backend.automation, *backend.keyboard);
    velmora::platform::atspi::serve_connection(fd, server);
    ::close(fd);
    return 0;
}
