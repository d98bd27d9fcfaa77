#pragma once

#include <condition_variable>
#include <expected>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/audio_endpoints.h"

namespace velmora::fakes {

// Capture endpoints held in memory. Each step can be made to fail with a platform text; the
// fake counts sessions and open objects, so tests see that an enumeration gives back what it
// took and releases every object before its session. Safe to use from several threads.
class FakeAudioEndpoints final : public audio::AudioEndpoints {
  public:
    struct Endpoint {
        std::string id;
        std::string name;
        // Set: item() for this endpoint fails with the text.
        std::optional<std::string> item_error;
        std::optional<audio::EndpointTextError> id_error;
        std::optional<audio::EndpointTextError> name_error;
    };

    // Replaces the endpoints the next listing sees.
    void set_endpoints(std::vector<Endpoint> endpoints);
    // The default capture endpoint: the listed endpoint with this id (or an unlisted one);
    // none: the platform answers that there is no default.
    void set_default_id(std::optional<std::string> id);
    // Reading the default endpoint's id fails.
    void fail_default_id(audio::EndpointTextError error);

    void fail_initialize(std::optional<std::string> error);
    void set_ownership(audio::SessionOwnership ownership);
    void fail_open_enumerator(std::optional<std::string> error);
    void fail_listing(std::optional<std::string> error);
    void fail_count(std::optional<std::string> error);

    // Sessions joined and given back (only owned ones are given back).
    int initializations() const;
    int releases() const;
    // Enumerators, collections and endpoints alive now.
    int open_objects() const;
    // True once a session was released while an object opened under it was still alive.
    bool released_too_early() const;
    int listings() const;

    // The next initialize() blocks until release_held() (later ones pass), as an audio system
    // that stops answering would. held() tells that a caller is waiting there.
    void hold_next();
    void release_held();
    bool held() const;

    // While held, open_enumerator waits as for a server that takes the connection and never
    // answers: until release_enumerators(), or the caller's stop, which fails it with
    // "Stopped before the audio server answered". waiting_enumerators() counts the waits.
    void hold_enumerators();
    void release_enumerators();
    int waiting_enumerators() const;

    // audio::AudioEndpoints
    std::expected<std::unique_ptr<audio::EndpointSession>, std::string> initialize() override;
    std::expected<std::unique_ptr<audio::EndpointEnumerator>, std::string> open_enumerator(
        std::stop_token stop) override;

    // Bookkeeping of the fake objects.
    void object_opened();
    void object_closed();
    void session_released(audio::SessionOwnership ownership);
    std::expected<std::vector<Endpoint>, std::string> list();
    std::expected<Endpoint, std::string> default_endpoint();
    std::optional<std::string> count_error();

  private:
    mutable std::mutex mutex_;
    std::vector<Endpoint> endpoints_;
    std::optional<std::string> default_id_;
    std::optional<audio::EndpointTextError> default_id_error_;
    std::optional<std::string> initialize_error_;
    audio::SessionOwnership ownership_ = audio::SessionOwnership::Owned;
    std::optional<std::string> enumerator_error_;
    std::optional<std::string> listing_error_;
    std::optional<std::string> count_error_;
    int initializations_ = 0;
    int releases_ = 0;
    int open_objects_ = 0;
    bool released_too_early_ = false;
    int listings_ = 0;
    std::condition_variable released_;
    bool hold_next_ = false;
    bool holding_ = false;
    std::condition_variable_any enumerators_released_;
    bool hold_enumerators_ = false;
    int waiting_enumerators_ = 0;
};

}  // namespace velmora::fakes
