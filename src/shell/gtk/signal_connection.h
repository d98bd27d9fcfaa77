#pragma once

#include <glib-object.h>

#include <utility>

#include "shell/gtk/gobject_ptr.h"

namespace velmora::shell::gtk {

// One handler connected to a signal of a GObject, disconnected when this goes: a handler that
// holds a pointer to its owner must not outlive it.
class SignalConnection {
  public:
    SignalConnection() = default;
    // Connects `handler` with `data` and keeps a reference to `instance` until disconnected.
    SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data)
        : object_(GObjectPtr<GObject>::share(G_OBJECT(instance))),
          id_(g_signal_connect(instance, signal, handler, data)) {}

    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    SignalConnection(SignalConnection&& other) noexcept
        : object_(std::move(other.object_)), id_(std::exchange(other.id_, 0)) {}
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        if (this != &other) {
            disconnect();
            object_ = std::move(other.object_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    ~SignalConnection() { disconnect(); }

    void disconnect() {
        // A handler may already be gone with its object's destruction (GTK disconnects the
        // handlers of a destroyed widget).
        if (object_ && id_ != 0 && g_signal_handler_is_connected(object_.get(), id_)) {
            g_signal_handler_disconnect(object_.get(), id_);
        }
        id_ = 0;
        object_.reset();
    }

    explicit operator bool() const { return id_ != 0; }

  private:
    GObjectPtr<GObject> object_;
    gulong id_ = 0;
};

}  // namespace velmora::shell::gtk
