#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velmora::platform::atspi {

// A running accessibility helper as the program sees it: its end of the socket.
class HelperLink {
  public:
    virtual ~HelperLink() = default;
    virtual int socket() const = 0;
    // The end of the pipe the helper sends its focus notices to; -1 when it sends none.
    virtual int focus_notices() const = 0;
    // Closes the socket, gives the helper `grace` to leave on its own, then kills it; it is
    // reaped either way.
    virtual void end(std::chrono::milliseconds grace) = 0;
    // Closes the socket and leaves the helper to end by itself, as it does once its socket
    // closes or the program is gone; nothing waits for it. For the program's end, where waiting
    // for the helper would only hold the program up.
    virtual void let_go() = 0;
};

using HelperStarter = std::function<std::expected<std::unique_ptr<HelperLink>, std::string>()>;

// Starts `program` with one end of a new socket pair and the write end of a focus notice pipe,
// their numbers on the command line ("--socket N --focus-notices M").
std::expected<std::unique_ptr<HelperLink>, std::string> start_helper_process(
    const std::filesystem::path& program);

// `velmora-atspi-helper` beside the running executable.
std::filesystem::path helper_beside_this_program();

}  // namespace velmora::platform::atspi
