#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "platform/linux/pulse/pulse_audio_endpoints.h"
#include "platform/linux/pulse/pulse_connection.h"

namespace velmora::platform::pulse {

// Keeps one connection that no enumeration is using. A new libpulse context maps and unmaps
// several shared-memory pools, milliseconds of CPU that a listing once a second would pay every
// time; a kept connection makes a listing one round trip. Enumerations at the same time each get
// a connection of their own.
class ConnectionPool {
  public:
    explicit ConnectionPool(PulseOptions options) : options_(std::move(options)) {}

    // The kept connection when it is still good, else a new one (whose connecting gives up
    // once `stop` is requested).
    std::expected<std::unique_ptr<PulseConnection>, std::string> take(std::stop_token stop);
    // Keeps `connection` for the next enumeration when it is still good and none is kept.
    void give_back(std::unique_ptr<PulseConnection> connection);

  private:
    const PulseOptions options_;
    std::mutex mutex_;
    std::unique_ptr<PulseConnection> idle_;
};

}  // namespace velmora::platform::pulse
