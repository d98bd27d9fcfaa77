#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/recording_status.h"
#include "shell/shell.h"
#include "shell/shell_host.h"

namespace velmora::app {

// What the recording-status window says when the overlay's page lost its process while it was
// recording: the recording went with it.
inline constexpr std::string_view kRecordingLostStatus = "Snimak je izgubljen";

// How long the status window tells of the lost dictation once the pages are back.
inline constexpr std::chrono::milliseconds kLostDictationNoticeTime{4000};

// Brings the program back to what it holds when a window's page lost its web process: the
// dictation the overlay's page was recording is told as lost, one it was processing is no
// longer waited for, and a note whose insertion answer found no page goes to the clipboard, as
// the page would have put it there. Main thread only, as the shell's hooks run.
class PageLossRecovery {
  public:
    explicit PageLossRecovery(std::shared_ptr<RecordingStatus> status);

    void on_page_lost(shell::Shell& app, const shell::PageLoss& loss);
    void on_page_restored(shell::Shell& app, const std::string& label);
    void on_answer_lost(shell::Shell& app, const shell::LostAnswer& lost);

  private:
    void clear_notice_later(shell::Shell& app);

    std::shared_ptr<RecordingStatus> status_;
    // The status window tells of a dictation lost with the overlay's page until cleared.
    bool notice_shown_ = false;
    // Moves on with every arming of the clear: only the last one clears.
    std::uint64_t notice_generation_ = 0;
};

}  // namespace velmora::app
