/*
 * Turns the audio server's sources into the endpoint interfaces. The factory object takes a
 * connection from its pool for each enumerator, the enumerator asks the server over it, and
 * collections and endpoints hold plain copies of the answers. These copies use no connection, so
 * they stay usable after the enumerator has handed its own back. The stop token given on opening
 * governs the later server waits of that enumerator too.
 */
#include "platform/linux/pulse/pulse_audio_endpoints.h"

#include <utility>
#include <vector>

#include "platform/linux/pulse/pulse_connection_pool.h"

namespace velmora::platform::pulse {

namespace {

using audio::AudioEndpoint;
using audio::EndpointCollection;
using audio::EndpointEnumerator;
using audio::EndpointSession;
using audio::EndpointTextError;
using audio::EndpointTextFailure;
using audio::SessionOwnership;

// libpulse needs no joining per thread: the session stands for nothing to give back.
class PulseSession final : public EndpointSession {
  public:
    SessionOwnership ownership() const override { return SessionOwnership::Owned; }
};

// A source as listed; asking for its texts asks the server nothing more.
class PulseEndpoint final : public AudioEndpoint {
  public:
    explicit PulseEndpoint(PulseSource source) : source_(std::move(source)) {}

    std::expected<std::string, EndpointTextError> id() override {
        // The name doubles as the id, so an unreadable one is refused here and not repaired: an
        // altered id would no longer match the source on the server.
        if (!source_.name_is_utf8) {
            return std::unexpected(EndpointTextError{EndpointTextFailure::Conversion,
                                                     "the source name is not valid UTF-8"});
        }
        return source_.name;
    }

    std::expected<std::string, EndpointTextError> friendly_name() override {
        // Absence is tested before the encoding, because description_is_utf8 keeps its default of
        // true when there is no description.
        if (!source_.description) {
            return std::unexpected(
                EndpointTextError{EndpointTextFailure::Read, "the source has no description"});
        }
        if (!source_.description_is_utf8) {
            return std::unexpected(EndpointTextError{EndpointTextFailure::Conversion,
                                                     "the source description is not valid UTF-8"});
        }
        return *source_.description;
    }

  private:
    PulseSource source_;
};

class PulseCollection final : public EndpointCollection {
  public:
    explicit PulseCollection(std::vector<PulseSource> sources) : sources_(std::move(sources)) {}

    std::expected<std::uint32_t, std::string> count() override {
        return static_cast<std::uint32_t>(sources_.size());
    }

    std::expected<std::unique_ptr<AudioEndpoint>, std::string> item(std::uint32_t index) override {
        if (index >= sources_.size()) {
            return std::unexpected("no source at index " + std::to_string(index));
        }
        // Copies the source, so the same index can be asked for again and the endpoint may outlive
        // this collection.
        return std::make_unique<PulseEndpoint>(sources_[index]);
    }

  private:
    std::vector<PulseSource> sources_;
};

// Uses a connection of its own while it lives and hands it back to the pool afterwards. Its
// waits for the server end once `stop` is requested.
class PulseEnumerator final : public EndpointEnumerator {
  public:
    PulseEnumerator(std::shared_ptr<ConnectionPool> pool,
                    std::unique_ptr<PulseConnection> connection, std::stop_token stop)
        : pool_(std::move(pool)), connection_(std::move(connection)), stop_(std::move(stop)) {}
    // Hands back the connection whether or not its calls succeeded; the pool tests it and drops a
    // bad one. The shared pool_ keeps the pool alive for this even when the object that opened the
    // enumerator is gone.
    ~PulseEnumerator() override { pool_->give_back(std::move(connection_)); }
    PulseEnumerator(const PulseEnumerator&) = delete;
    PulseEnumerator& operator=(const PulseEnumerator&) = delete;

    std::expected<std::unique_ptr<EndpointCollection>, std::string> active_capture_endpoints()
        override {
        auto sources = connection_->sources(stop_);
        if (!sources) {
            return std::unexpected(sources.error());
        }
        std::vector<PulseSource> capture;
        for (auto& source : *sources) {
            // The test comes before the move, which would leave nothing dependable to test.
            // Indexes in the collection count the kept sources only: of a monitor and two
            // microphones, the microphones become 0 and 1.
            if (is_active_capture_source(source)) {
                capture.push_back(std::move(source));
            }
        }
        return std::make_unique<PulseCollection>(std::move(capture));
    }

    std::expected<std::unique_ptr<AudioEndpoint>, std::string> default_capture_endpoint() override {
        auto name = connection_->default_source_name(stop_);
        if (!name) {
            return std::unexpected(name.error());
        }
        // Two layers: the outer one says whether the server answered, the inner one whether its
        // answer held a name.
        if (!*name) {
            return std::unexpected("the audio server names no default source");
        }
        // The server information holds only a name, so a second request fetches the source itself.
        // The source may vanish between the two, in which case the look-up fails and its error is
        // returned.
        auto source = connection_->source(**name, stop_);
        if (!source) {
            return std::unexpected(source.error());
        }
        // With no microphone the server falls back to an output's monitor: no capture device.
        if (source->monitor) {
            return std::unexpected("the default source '" + **name +
                                   "' is the monitor of an output, not a capture device");
        }
        // Both refusals here match what is_active_capture_source() leaves out of the listing, but
        // each gets its own message.
        if (source->unplugged) {
            return std::unexpected("the default source '" + **name + "' has nothing plugged in");
        }
        return std::make_unique<PulseEndpoint>(std::move(*source));
    }

  private:
    std::shared_ptr<ConnectionPool> pool_;
    std::unique_ptr<PulseConnection> connection_;
    std::stop_token stop_;
};

class PulseAudioEndpoints final : public audio::AudioEndpoints {
  public:
    explicit PulseAudioEndpoints(PulseOptions options)
        : pool_(std::make_shared<ConnectionPool>(std::move(options))) {}

    std::expected<std::unique_ptr<EndpointSession>, std::string> initialize() override {
        return std::make_unique<PulseSession>();
    }

    std::expected<std::unique_ptr<EndpointEnumerator>, std::string> open_enumerator(
        std::stop_token stop) override {
        auto connection = pool_->take(stop);
        if (!connection) {
            return std::unexpected(connection.error());
        }
        // The token was copied into take(), so it can be moved on here. The connection is never
        // null: a failed take() has already returned.
        return std::make_unique<PulseEnumerator>(pool_, std::move(*connection), std::move(stop));
    }

  private:
    std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace

std::shared_ptr<audio::AudioEndpoints> make_pulse_audio_endpoints(PulseOptions options) {
    return std::make_shared<PulseAudioEndpoints>(std::move(options));
}

}  // namespace velmora::platform::pulse
