#pragma once

#include <expected>
#include <string>

#include "common/file_descriptor.h"

namespace velmora::platform::atspi {

// The helper tells the program of every possible change of the keyboard focus through a pipe
// of their own, a byte each time, so the program's focus monitor learns of it without asking.
struct FocusNoticePipe {
    FileDescriptor read_end;
    FileDescriptor write_end;
};

// Both ends close-on-exec and non-blocking: neither side ever waits on it.
std::expected<FocusNoticePipe, std::string> make_focus_notice_pipe();

// The helper's side: one notice. A full pipe already tells of a change, so nothing is lost when
// this one does not fit; a program gone is no fault here either.
void send_focus_notice(int fd);

enum class FocusNotices {
    None,   // nothing told since the last drain
    Some,   // at least one notice
    Ended,  // the helper's end is closed: it died, and tells nothing more
};

// The program's side: takes every notice waiting, without waiting.
FocusNotices drain_focus_notices(int fd);

}  // namespace velmora::platform::atspi
