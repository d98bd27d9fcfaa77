#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>

namespace velmora::testing {

// What the GTK 4 editor shows: its document, whether its window is active and whether its
// text view has the keyboard focus.
struct EditorState {
    std::string text;
    bool active = false;
    bool focused = false;
};

// The GTK 4 editor (a window "Velmora GTK 4 editor" holding one text view) running as a child
// process for one test; ended when this object goes.
class Gtk4Editor {
  public:
    // Starts the program and waits until its window is shown. Throws on failure.
    Gtk4Editor();
    ~Gtk4Editor();
    Gtk4Editor(const Gtk4Editor&) = delete;
    Gtk4Editor& operator=(const Gtk4Editor&) = delete;

    void set(const std::string& text);
    // Once the input already sent to the program has been handled.
    EditorState state();
    // The X11 window.
    unsigned long window() const { return window_; }

  private:
    std::string command(const std::string& line);
    std::string read_line();

    pid_t pid_ = -1;
    unsigned long window_ = 0;
    std::unique_ptr<FILE, int (*)(FILE*)> to_app_{nullptr, &std::fclose};
    std::unique_ptr<FILE, int (*)(FILE*)> from_app_{nullptr, &std::fclose};
};

}  // namespace velmora::testing
