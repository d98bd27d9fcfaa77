#pragma once

#include <optional>
#include <string>

#include "desktop/support/spawned_program.h"

namespace velmora::testing {

// Debian's FeatherPad, a Qt 5 text editor, editing one file of the session folder, with Qt's
// accessibility bridge on the session's accessibility bus. Driven as a user drives it: pointer
// clicks and key presses on its window; the file is read from the disk. Ended when this object
// goes.
class QtEditor {
  public:
    // Writes `text` into the file, starts the editor on it and waits (up to 60 s) until its
    // window shows. Throws on failure.
    explicit QtEditor(const std::string& text);

    // Clicks into the middle of the editor's text area.
    void click_into_text();
    // Saves with Ctrl+S, the pointer resting on the editor's window (which therefore has the
    // keyboard), and waits until the file on the disk changed (the editor may still be writing
    // it); false when it never did.
    bool save();
    // What the file holds on the disk now.
    std::string saved() const;

  private:
    std::string path_;
    std::string window_;
    std::optional<SpawnedProgram> editor_;
};

}  // namespace velmora::testing
