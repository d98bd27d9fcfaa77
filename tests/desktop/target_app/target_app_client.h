#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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
    ~TargetApp();
    TargetApp(const TargetApp&) = delete;
    TargetApp& operator=(const TargetApp&) = delete;

    // field: "entry" or "notes".
    void focus(const std::string& field);
    void set(const std::string& field, const std::string& text);
    // The fields, once the input already sent to the program has been handled.
    TargetFields fields();
    // The field's next change blocks the program for `hold` once it is applied, so a call that
    // made it is answered that much later; wait_until_holding() returns when it has begun.
    void hold_next_change(const std::string& field, std::chrono::milliseconds hold);
    void wait_until_holding();
    pid_t pid() const { return pid_; }

  private:
    std::string command(const std::string& line);
    std::string read_line();

    pid_t pid_ = -1;
    std::unique_ptr<FILE, int (*)(FILE*)> to_app_{nullptr, &std::fclose};
    std::unique_ptr<FILE, int (*)(FILE*)> from_app_{nullptr, &std::fclose};
};

}  // namespace velmora::testing
