#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {

// A test fixture program run as a child process and driven a line at a time: commands on its
// standard input, one answer line each on its standard output. Told "quit" and waited for when
// this object goes.
class LineProgram {
  public:
    // Starts `path` with `arguments`. Throws when it cannot be started.
    LineProgram(const std::string& path, const std::vector<std::string>& arguments);
    ~LineProgram();
    LineProgram(const LineProgram&) = delete;
    LineProgram& operator=(const LineProgram&) = delete;

    // Sends one command line and returns the program's answer.
    std::string command(const std::string& line);
    // The next line the program writes; empty once it has ended.
    std::string read_line();
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    std::unique_ptr<FILE, int (*)(FILE*)> to_program_{nullptr, &std::fclose};
    std::unique_ptr<FILE, int (*)(FILE*)> from_program_{nullptr, &std::fclose};
};

}  // namespace velmora::testing
