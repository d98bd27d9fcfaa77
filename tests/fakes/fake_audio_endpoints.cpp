/*
 * Plays an audio system whose capture endpoints are held in memory. A caller takes a session from
 * initialize(), opens an enumerator, and gets from it a collection or the default endpoint, whose
 * texts it then reads. The objects keep a plain reference to their FakeAudioEndpoints, which must
 * outlive them, and report their birth and death to it. One mutex guards the scripted answers and
 * the counts; it is not recursive, so it must be free whenever a Tracked object is built or
 * destroyed.
 */
#include "fakes/fake_audio_endpoints.h"

#include <memory>
#include <utility>

namespace velmora::fakes {
namespace {

using audio::EndpointTextError;

// Counts itself open for as long as it lives.
class Tracked {
  public:
    // As a base class it is built before the derived members and destroyed after them, so an
    // object counts as open until its own data is gone.
    explicit Tracked(FakeAudioEndpoints& owner) : owner_(owner) { owner_.object_opened(); }
    ~Tracked() { owner_.object_closed(); }
    // A copy would skip object_opened() yet still run object_closed(), and the count would fall
    // below the number of living objects.
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;

  protected:
    FakeAudioEndpoints& owner_;
};

// Not Tracked: its destructor body runs before a base's, so a counted session would find itself
// still open and report a release that came too early.
class FakeSession final : public audio::EndpointSession {
  public:
    FakeSession(FakeAudioEndpoints& owner, audio::SessionOwnership ownership)
        : owner_(owner), ownership_(ownership) {}
    // Hands back the ownership fixed when the session was made; a later set_ownership() does not
    // change how this release is counted.
    ~FakeSession() override { owner_.session_released(ownership_); }
    audio::SessionOwnership ownership() const override { return ownership_; }

  private:
    FakeAudioEndpoints& owner_;
    audio::SessionOwnership ownership_;
};

// Holds its own copy of the endpoint, so set_endpoints() does not alter an endpoint already handed
// out.
class FakeEndpoint final : public audio::AudioEndpoint, Tracked {
  public:
    FakeEndpoint(FakeAudioEndpoints& owner, FakeAudioEndpoints::Endpoint endpoint)
        : Tracked(owner), endpoint_(std::move(endpoint)) {}
    std::expected<std::string, EndpointTextError> id() override {
        if (endpoint_.id_error) {
            return std::unexpected(*endpoint_.id_error);
        }
        return endpoint_.id;
    }
    std::expected<std::string, EndpointTextError> friendly_name() override {
        if (endpoint_.name_error) {
            return std::unexpected(*endpoint_.name_error);
        }
        return endpoint_.name;
    }

  private:
    FakeAudioEndpoints::Endpoint endpoint_;
};

class FakeCollection final : public audio::EndpointCollection, Tracked {
  public:
    FakeCollection(FakeAudioEndpoints& owner, std::vector<FakeAudioEndpoints::Endpoint> endpoints)
        : Tracked(owner), endpoints_(std::move(endpoints)) {}
    // Asks the owner at the time of the call, so fail_count() also reaches collections that are
    // already open.
    std::expected<std::uint32_t, std::string> count() override {
        if (auto error = owner_.count_error()) {
            return std::unexpected(*error);
        }
        return static_cast<std::uint32_t>(endpoints_.size());
    }
    std::expected<std::unique_ptr<audio::AudioEndpoint>, std::string> item(
        std::uint32_t index) override {
        // With two endpoints, indexes 0 and 1 pass and 2 fails; an empty collection refuses 0 as
        // well.
        if (index >= endpoints_.size()) {
            return std::unexpected("The parameter is incorrect. (0x80070057)");
        }
        if (endpoints_[index].item_error) {
            return std::unexpected(*endpoints_[index].item_error);
        }
        // Asking twice for one index gives two objects, each counted as open on its own.
        return std::make_unique<FakeEndpoint>(owner_, endpoints_[index]);
    }

  private:
    std::vector<FakeAudioEndpoints::Endpoint> endpoints_;
};

class FakeEnumerator final : public audio::EndpointEnumerator, Tracked {
  public:
    using Tracked::Tracked;
    std::expected<std::unique_ptr<audio::EndpointCollection>, std::string>
    active_capture_endpoints() override {
        // list() has let go of the mutex when it returns; the FakeCollection built below locks it
        // again to count itself.
        auto endpoints = owner_.list();
        if (!endpoints) {
            return std::unexpected(endpoints.error());
        }
        return std::make_unique<FakeCollection>(owner_, std::move(*endpoints));
    }
    std::expected<std::unique_ptr<audio::AudioEndpoint>, std::string> default_capture_endpoint()
        override {
        auto endpoint = owner_.default_endpoint();
        if (!endpoint) {
            return std::unexpected(endpoint.error());
        }
        return std::make_unique<FakeEndpoint>(owner_, std::move(*endpoint));
    }
};

}  // namespace

void FakeAudioEndpoints::set_endpoints(std::vector<Endpoint> endpoints) {
    std::lock_guard guard(mutex_);
    endpoints_ = std::move(endpoints);
}

void FakeAudioEndpoints::set_default_id(std::optional<std::string> id) {
    std::lock_guard guard(mutex_);
    default_id_ = std::move(id);
}

// Takes effect on default endpoints fetched afterwards; one already handed out keeps the answer it
// was made with.
void FakeAudioEndpoints::fail_default_id(EndpointTextError error) {
    std::lock_guard guard(mutex_);
    default_id_error_ = std::move(error);
}

// An empty optional lets initialize() succeed again; the other setters that take an optional error
// work the same way.
void FakeAudioEndpoints::fail_initialize(std::optional<std::string> error) {
    std::lock_guard guard(mutex_);
    initialize_error_ = std::move(error);
}

void FakeAudioEndpoints::set_ownership(audio::SessionOwnership ownership) {
    std::lock_guard guard(mutex_);
    ownership_ = ownership;
}

void FakeAudioEndpoints::fail_open_enumerator(std::optional<std::string> error) {
    std::lock_guard guard(mutex_);
    enumerator_error_ = std::move(error);
}

void FakeAudioEndpoints::fail_listing(std::optional<std::string> error) {
    std::lock_guard guard(mutex_);
    listing_error_ = std::move(error);
}

void FakeAudioEndpoints::fail_count(std::optional<std::string> error) {
    std::lock_guard guard(mutex_);
    count_error_ = std::move(error);
}

int FakeAudioEndpoints::initializations() const {
    std::lock_guard guard(mutex_);
    return initializations_;
}

int FakeAudioEndpoints::releases() const {
    std::lock_guard guard(mutex_);
    return releases_;
}

int FakeAudioEndpoints::open_objects() const {
    std::lock_guard guard(mutex_);
    return open_objects_;
}

bool FakeAudioEndpoints::released_too_early() const {
    std::lock_guard guard(mutex_);
    return released_too_early_;
}

int FakeAudioEndpoints::listings() const {
    std::lock_guard guard(mutex_);
    return listings_;
}

std::expected<std::unique_ptr<audio::EndpointSession>, std::string>
FakeAudioEndpoints::initialize() {
    std::unique_lock guard(mutex_);
    // The hold is used up before the wait starts, so a second caller passes while the first is
    // still blocked.
    if (hold_next_) {
        hold_next_ = false;
        holding_ = true;
        // Waiting gives up the mutex, which lets held() and release_held() run meanwhile; the
        // condition keeps a spurious wake-up from ending the hold.
        released_.wait(guard, [&] { return !holding_; });
    }
    // Checked after the hold, so an error set while the caller was blocked still applies. A failed
    // call is not counted.
    if (initialize_error_) {
        return std::unexpected(*initialize_error_);
    }
    ++initializations_;
    return std::make_unique<FakeSession>(*this, ownership_);
}

std::expected<std::unique_ptr<audio::EndpointEnumerator>, std::string>
FakeAudioEndpoints::open_enumerator(std::stop_token stop) {
    {
        std::unique_lock guard(mutex_);
        if (hold_enumerators_) {
            ++waiting_enumerators_;
            // Returns the condition's value: true once the hold is lifted, even if a stop was
            // requested too, and false when the stop came while it still held.
            const bool released =
                enumerators_released_.wait(guard, stop, [&] { return !hold_enumerators_; });
            --waiting_enumerators_;
            if (!released) {
                return std::unexpected("Stopped before the audio server answered");
            }
        }
        if (enumerator_error_) {
            return std::unexpected(*enumerator_error_);
        }
    }
    // Built after the block above has released the mutex, because the enumerator's constructor
    // locks it in object_opened().
    return std::make_unique<FakeEnumerator>(*this);
}

void FakeAudioEndpoints::object_opened() {
    std::lock_guard guard(mutex_);
    ++open_objects_;
}

void FakeAudioEndpoints::object_closed() {
    std::lock_guard guard(mutex_);
    --open_objects_;
}

void FakeAudioEndpoints::session_released(audio::SessionOwnership ownership) {
    std::lock_guard guard(mutex_);
    if (ownership == audio::SessionOwnership::Owned) {
        ++releases_;
    }
    // Checked for sessions of either ownership. The flag is not reset, so one early release stays
    // visible however the later ones go.
    if (open_objects_ != 0) {
        released_too_early_ = true;
    }
}

std::expected<std::vector<FakeAudioEndpoints::Endpoint>, std::string> FakeAudioEndpoints::list() {
    std::lock_guard guard(mutex_);
    // Counts the attempt before the error check, so failed listings are included.
    ++listings_;
    if (listing_error_) {
        return std::unexpected(*listing_error_);
    }
    return endpoints_;
}

std::expected<FakeAudioEndpoints::Endpoint, std::string> FakeAudioEndpoints::default_endpoint() {
    std::lock_guard guard(mutex_);
    if (!default_id_) {
        return std::unexpected("Element not found. (0x80070490)");
    }
    // Only the id is filled in and the name stays empty, so a caller that wants the name has to
    // find the id in a listing.
    Endpoint endpoint{*default_id_, "", std::nullopt, default_id_error_, std::nullopt};
    return endpoint;
}

std::optional<std::string> FakeAudioEndpoints::count_error() {
    std::lock_guard guard(mutex_);
    return count_error_;
}

}  // namespace velmora::fakes

namespace velmora::fakes {

void FakeAudioEndpoints::hold_next() {
    std::lock_guard guard(mutex_);
    hold_next_ = true;
}

// Ends a wait that has begun but leaves hold_next_ alone: called before initialize() arrives, it
// does not cancel the hold. Wait for held() first.
void FakeAudioEndpoints::release_held() {
    {
        std::lock_guard guard(mutex_);
        holding_ = false;
    }
    // Notified after the mutex is free, so the woken thread need not block on it again.
    released_.notify_all();
}

bool FakeAudioEndpoints::held() const {
    std::lock_guard guard(mutex_);
    return holding_;
}

// Unlike hold_next(), this is not used up by the first caller: calls wait until
// release_enumerators() or their own stop.
void FakeAudioEndpoints::hold_enumerators() {
    std::lock_guard guard(mutex_);
    hold_enumerators_ = true;
}

void FakeAudioEndpoints::release_enumerators() {
    {
        std::lock_guard guard(mutex_);
        hold_enumerators_ = false;
    }
    enumerators_released_.notify_all();
}

int FakeAudioEndpoints::waiting_enumerators() const {
    std::lock_guard guard(mutex_);
    return waiting_enumerators_;
}

}  // namespace velmora::fakes
