/*
 * Looks up and stores the session key through libsecret's blocking calls, each guarded by a timer
 * thread that cancels it at the limit. Lookup and store use the same schema and the same two
 * attributes, which is what lets one find what the other wrote. Errors and secrets arrive as raw
 * pointers and go straight into owning wrappers, so the early returns free them.
 */
#include "platform/linux/account/secret_service_key_store.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace velmora::platform {
namespace {

// The schema is static so that the returned pointer stays valid for the life of the process.
// Changing its name or an attribute would leave already stored keys unfound.
const SecretSchema* session_key_schema() {
    static const SecretSchema schema = {"com.halvorn.app.SessionKey",
                                        SECRET_SCHEMA_NONE,
                                        {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

constexpr const char* kPurpose = "user-session-key";

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// The looked-up secret is wiped as it is freed.
struct PasswordFree {
    void operator()(gchar* password) const { secret_password_free(password); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

struct ObjectUnref {
    void operator()(GCancellable* object) const { g_object_unref(object); }
};

// Cancels the call it guards once `limit` has passed without the call returning.
class CallDeadline {
  public:
    // The timer thread starts with the object and is told to stop and joined when the object goes,
    // so a guard lives exactly as long as the scope around its call.
    explicit CallDeadline(std::chrono::milliseconds limit)
        : cancellable_(g_cancellable_new()), timer_([this, limit](std::stop_token stop) {
              std::mutex mutex;
              std::unique_lock lock(mutex);
              std::condition_variable_any woken;
              // The predicate is always false, so the wait ends by timeout or by a stop request
              // and returns false either way; stop_requested tells them apart. With a limit of 60
              // s, a call that returns after 2 s lets the destructor wake the thread at once, and
              // nothing is cancelled.
              if (!woken.wait_for(lock, stop, limit, [] { return false; })) {
                  if (!stop.stop_requested()) {
                      g_cancellable_cancel(cancellable_.get());
                  }
              }
          }) {}

    GCancellable* get() const { return cancellable_.get(); }

  private:
    // Must be declared before the timer: members are destroyed in reverse order, so the thread is
    // joined while the object it may cancel still exists.
    std::unique_ptr<GCancellable, ObjectUnref> cancellable_;
    std::jthread timer_;
};

std::string error_text(const GError* error) {
    // The null case matters to store, which can fail without an error being set.
    return error != nullptr && error->message != nullptr ? error->message
                                                         : "unknown Secret Service error";
}

}  // namespace

std::expected<std::optional<SessionKey>, std::string> SecretServiceKeyStore::load() {
    GError* raw_error = nullptr;
    CallDeadline deadline(answer_limit_);
    PasswordPtr secret(secret_password_lookup_sync(session_key_schema(), deadline.get(), &raw_error,
                                                   "application", application_id_.c_str(),
                                                   "purpose", kPurpose, nullptr));
    // Wrapped only after the call, because the call is what fills in the pointer.
    ErrorPtr error(raw_error);
    if (error) {
        return std::unexpected(error_text(error.get()));
    }
    // No secret and no error means that nothing is stored yet, so the caller may create a key.
    if (!secret) {
        return std::nullopt;
    }
    auto key = decode_session_key(secret.get());
    if (!key) {
        return std::unexpected(std::string("the stored session key is malformed"));
    }
    return key;
}

std::expected<void, std::string> SecretServiceKeyStore::store(const SessionKey& key) {
    auto text = encode_session_key(key);
    GError* raw_error = nullptr;
    CallDeadline deadline(answer_limit_);
    // Storing under attributes that already exist replaces the earlier secret, so one key is kept
    // per application id.
    const bool stored = secret_password_store_sync(
        session_key_schema(), SECRET_COLLECTION_DEFAULT, "Velmora session key", text.c_str(),
        deadline.get(), &raw_error, "application", application_id_.c_str(), "purpose", kPurpose,
        nullptr);
    sodium_memzero(text.data(), text.size());
    ErrorPtr error(raw_error);
    if (!stored || error) {
        return std::unexpected(error_text(error.get()));
    }
    return {};
}

}  // namespace velmora::platform
