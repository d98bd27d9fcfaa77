/*
 * Lends out connections and takes them back through a single idle slot, whose mutex is held only
 * to move a pointer, not while talking to the server.
 */
#include "platform/linux/pulse/pulse_connection_pool.h"

namespace velmora::platform::pulse {

std::expected<std::unique_ptr<PulseConnection>, std::string> ConnectionPool::take(
    std::stop_token stop) {
    std::unique_ptr<PulseConnection> kept;
    {
        std::lock_guard guard(mutex_);
        // Empties the slot, so two callers cannot get the same connection.
        kept = std::move(idle_);
    }
    // Checked outside the lock: handling a hang-up may take a moment.
    if (kept && kept->reusable()) {
        return kept;
    }
    return PulseConnection::connect(options_, std::move(stop));
}

void ConnectionPool::give_back(std::unique_ptr<PulseConnection> connection) {
    if (!connection || !connection->reusable()) {
        return;
    }
    std::lock_guard guard(mutex_);
    if (!idle_) {
        idle_ = std::move(connection);
    }
}

}  // namespace velmora::platform::pulse
