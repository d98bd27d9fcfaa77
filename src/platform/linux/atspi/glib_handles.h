/*
 * Gives GLib objects, allocations and errors C++ owners that release them at the end of the scope,
 * each with the function its kind requires.
 */
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

namespace velmora::platform::atspi {

// unique_ptr does not call its deleter on null, so no check is needed here.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};

// Owns one reference to a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
template <typename T>
using GMemoryPtr = std::unique_ptr<T, GFree>;

// A new reference to `object`.
template <typename T>
GObjectPtr<T> add_ref(T* object) {
    // The caller's own reference stays as it was and must still be released by whoever holds it.
    return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

// Collects a GError out-parameter into an owner.
class ErrorSlot {
  public:
    ErrorSlot() = default;
    // A copy would free the same GError twice.
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    // GLib expects the pointer to be null when a call begins, so use a new slot after a failure.
    GError** out() { return &error_; }
    bool failed() const { return error_ != nullptr; }
    std::string message() const { return error_ ? error_->message : ""; }
    ~ErrorSlot() {
        if (error_) {
            g_error_free(error_);
        }
    }

  private:
    GError* error_ = nullptr;
};

}  // namespace velmora::platform::atspi
