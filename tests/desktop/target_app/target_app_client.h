#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop/support/line_program.h"

namespace velmora::testing {

// The texts of the target program's two fields.
struct TargetFields {
    std::string entry;
    std::string notes;
};

// The target program (a GTK window with a one-line "Entry field" and a multi-line "Notes
// field") running as a child process for one test; ended when this object goes.
class TargetApp {
  public:
    // Starts the program and waits until its window is shown and active. Throws on failure.
    explicit TargetApp(const std::vector<std::string>& arguments = {});

    // field: "entry" or "notes".
    void focus(const std::string& field);
    void set(const std::string& field, const std::string& text);
    // The fields, once the input already sent to the program has been handled.
    TargetFields fields();
    // The field's next change blocks the program for `hold` once it is applied, so a call that
    // made it is answered that much later; wait_until_holding() returns when it has begun.
    void hold_next_change(const std::string& field, std::chrono::milliseconds hold);
    void wait_until_holding();
    pid_t pid() const { return program_.pid(); }

  private:
    LineProgram program_;
};

}  // namespace velmora::testing
