#pragma once

#include <map>
#include <string>
#include <vector>

#include "shell/shortcuts/key_grabber.h"

namespace velmora::fakes {

// Key grabs as a record: what is grabbed, in what order ("grab Control+Shift+KeyD",
// "ungrab ..."), combinations another program holds, and key presses sent as the desktop would.
class FakeKeyGrabber final : public shell::shortcuts::KeyGrabber {
  public:
    // A grab of `canonical` ("Control+Alt+KeyK") fails with `error` from now on.
    void refuse(const std::string& canonical, std::string error);
    // Sends a press or release of `canonical` to the handler, grabbed or not, as a desktop
    // that reports every key of the combination would.
    void send(const std::string& canonical, shell::shortcuts::KeyState state);

    std::vector<std::string> grabbed() const;
    const std::vector<std::string>& journal() const { return journal_; }
    void clear_journal() { journal_.clear(); }
    bool has_handler() const { return static_cast<bool>(handler_); }

    void on_key(KeyHandler handler) override;
    shell::Result<void> grab(const shell::shortcuts::Accelerator& accelerator) override;
    void ungrab(const shell::shortcuts::Accelerator& accelerator) override;

  private:
    KeyHandler handler_;
    std::map<std::string, std::string> refused_;
    std::map<std::string, shell::shortcuts::Accelerator> grabbed_;
    std::vector<std::string> journal_;
};

}  // namespace velmora::fakes
