#pragma once

// The capture-endpoint facility the microphone logic enumerates through: a per-thread session
// with the audio system, an enumerator, the active capture endpoints with their ids and
// friendly names, and the default capture endpoint. The steps mirror the ones the logic logs,
// so each failure reaches its own log line; back-ends live under platform/.

#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>

namespace velmora::audio {

// Whether joining the audio system on this thread took a reference the session must give back
// (Owned), or found the thread already joined in another mode and carries on in it.
enum class SessionOwnership {
    Owned,
    AlreadyInOtherMode,
};

// The calling thread's membership in the audio system for one enumeration. Destroying an Owned
// session gives back the one reference it took; one already in another mode gives back nothing.
// Destroy it last, after every object opened under it.
class EndpointSession {
  public:
    virtual ~EndpointSession() = default;
    virtual SessionOwnership ownership() const = 0;
};

// Which step of reading an endpoint's id or friendly name failed: the logic words its log
// lines and substitute reasons after it.
enum class EndpointTextFailure {
    Read,            // the id or the name property could not be read
    OpenProperties,  // the endpoint's property store could not be opened (names only)
    UnexpectedType,  // the name property holds something other than text (names only)
    Conversion,      // the platform's text could not be turned into UTF-8
};

// `diagnostic` is the platform's own text: an error description with its code, the
// converter's message, or for UnexpectedType the value's type as the platform names it.
struct EndpointTextError {
    EndpointTextFailure failure = EndpointTextFailure::Read;
    std::string diagnostic;
};

// One capture endpoint; released before the next one is fetched.
class AudioEndpoint {
  public:
    virtual ~AudioEndpoint() = default;
    // Opaque id, compared byte for byte. Failures: Read, Conversion.
    virtual std::expected<std::string, EndpointTextError> id() = 0;
    // The friendly name exactly as stored, possibly empty. Failures: OpenProperties, Read,
    // UnexpectedType, Conversion.
    virtual std::expected<std::string, EndpointTextError> friendly_name() = 0;
};

// The active capture endpoints at the moment they were listed, in the platform's order.
class EndpointCollection {
  public:
    virtual ~EndpointCollection() = default;
    virtual std::expected<std::uint32_t, std::string> count() = 0;
    virtual std::expected<std::unique_ptr<AudioEndpoint>, std::string> item(
        std::uint32_t index) = 0;
};

class EndpointEnumerator {
  public:
    virtual ~EndpointEnumerator() = default;
    // Capture endpoints that are active (not disabled, unplugged or monitors of outputs).
    virtual std::expected<std::unique_ptr<EndpointCollection>, std::string>
    active_capture_endpoints() = 0;
    // The default capture endpoint for the console role; an error when there is none.
    virtual std::expected<std::unique_ptr<AudioEndpoint>, std::string>
    default_capture_endpoint() = 0;
};

// Entry point of a back-end. Calls may come from any thread at once; every enumeration opens
// its own session and objects and shares nothing with another.
class AudioEndpoints {
  public:
    virtual ~AudioEndpoints() = default;
    // Joins the audio system on the calling thread; an error when it refuses.
    virtual std::expected<std::unique_ptr<EndpointSession>, std::string> initialize() = 0;
    // A fresh enumerator; an error when the audio system cannot be reached. Once `stop` is
    // requested, a wait of the enumerator (or of opening it) for the audio system ends at once
    // with an error, and so does every later call of it.
    virtual std::expected<std::unique_ptr<EndpointEnumerator>, std::string> open_enumerator(
        std::stop_token stop) = 0;
};

}  // namespace velmora::audio
