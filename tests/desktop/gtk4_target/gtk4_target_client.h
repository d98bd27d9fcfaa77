#pragma once

#include <string>

#include "desktop/support/line_program.h"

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

    void set(const std::string& text);
    // Once the input already sent to the program has been handled.
    EditorState state();
    // The X11 window.
    unsigned long window() const { return window_; }

  private:
    LineProgram program_;
    unsigned long window_ = 0;
};

}  // namespace velmora::testing
