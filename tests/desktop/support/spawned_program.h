#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

// A program found on PATH, started for one test and ended when this object goes: asked to end,
// and killed when it has not within 10 s.
class SpawnedProgram {
  public:
    struct Options {
        // Standard output and error go here when given.
        std::string log;
        // At the head of a process group of its own, ended with the whole group (a browser's
        // or an office suite's helper processes share it).
        bool own_group = false;
    };

    // `words`: the program's name and its arguments. Throws when it cannot be started.
    explicit SpawnedProgram(std::vector<std::string> words, Options options);
    explicit SpawnedProgram(std::vector<std::string> words)
        : SpawnedProgram(std::move(words), Options{}) {}
    ~SpawnedProgram() { end(); }
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;

    // Ends it now, as a user closing it does; nothing once it has ended.
    void end();
    // Waits until it exits by itself; whether it exited with status 0.
    bool wait_succeeded();

  private:
    pid_t pid_ = -1;
    bool own_group_ = false;
};

}  // namespace velmora::testing
