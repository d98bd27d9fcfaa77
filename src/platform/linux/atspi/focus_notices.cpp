/*
 * Builds a non-blocking pipe and carries one-byte notices over it, where draining folds however
 * many bytes are waiting into a single answer.
 */
#include "platform/linux/atspi/focus_notices.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace velmora::platform::atspi {

std::expected<FocusNoticePipe, std::string> make_focus_notice_pipe() {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return std::unexpected(std::string("Could not make the focus notice pipe: ") +
                               std::strerror(errno));
    }
    return FocusNoticePipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

void send_focus_notice(int fd) {
    const char notice = 1;
    while (::write(fd, &notice, 1) < 0 && errno == EINTR) {
    }
}

FocusNotices drain_focus_notices(int fd) {
    FocusNotices told = FocusNotices::None;
    std::array<char, 256> notices{};
    for (;;) {
        // A short read does not prove the pipe empty, so the loop runs until EAGAIN. With 300
        // notices waiting, the reads give 256 and 44 bytes, the third fails with EAGAIN, and the
        // answer is Some.
        const auto got = ::read(fd, notices.data(), notices.size());
        if (got > 0) {
            told = FocusNotices::Some;
            continue;
        }
        // End of file outranks notices taken earlier in this call.
        if (got == 0) {
            return FocusNotices::Ended;
        }
        if (errno == EINTR) {
            continue;
        }
        // EAGAIN: all taken. Any other failure tells nothing more either.
        return errno == EAGAIN ? told : FocusNotices::Ended;
    }
}

}  // namespace velmora::platform::atspi
