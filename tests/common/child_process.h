#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace velmora::testing_support {

// A forked copy of the test process running one piece of work, as a second copy of the program
// would. The child reports through its exit status only (assertions inside it would be lost):
// `work` answers whether everything it checked held.
class ChildProcess {
  public:
    explicit ChildProcess(const std::function<bool()>& work) : pid_(::fork()) {
        if (pid_ == 0) {
            ::_exit(work() ? 0 : 1);
        }
    }
    ~ChildProcess() {
        if (pid_ > 0 && !finished_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }

    // Whether the child has ended, without waiting for it.
    bool finished() {
        if (!finished_ && pid_ > 0) {
            collect(WNOHANG);
        }
        return finished_;
    }

    // Waits for the end; whether the work succeeded.
    bool wait() {
        if (!finished_ && pid_ > 0) {
            collect(0);
        }
        return finished_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    }

  private:
    void collect(int options) {
        pid_t ended = 0;
        do {
            ended = ::waitpid(pid_, &status_, options);
        } while (ended < 0 && errno == EINTR);
        finished_ = ended == pid_;
    }

    pid_t pid_;
    int status_ = 0;
    bool finished_ = false;
};

}  // namespace velmora::testing_support
