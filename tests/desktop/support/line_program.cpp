/*
 * Starts a child process with two pipes as its standard input and output, then wraps the parent's
 * ends in stdio streams. command() writes a line and blocks in read_line() for the reply, so a
 * line the program writes unasked has to be read before the next command.
 */
#include "desktop/support/line_program.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

extern char** environ;

namespace velmora::testing {
namespace {

// Both ends of a pipe, closed when not handed on.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (pipe(fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        if (read >= 0) {
            close(read);
        }
        if (write >= 0) {
            close(write);
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
};

}  // namespace

LineProgram::LineProgram(const std::string& path, const std::vector<std::string>& arguments) {
    Pipe input;
    Pipe output;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.read, 0);
    posix_spawn_file_actions_adddup2(&actions, output.write, 1);
    // Without this the child would hold a write end of its own input and never see end of file
    // there.
    posix_spawn_file_actions_addclose(&actions, input.write);
    posix_spawn_file_actions_addclose(&actions, output.read);

    std::vector<std::string> argv_text = {path};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argv_text) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("could not start " + path);
    }
    // The streams take over these two descriptors; the -1 left behind stops ~Pipe from closing
    // them again. The child's ends still close on return, so from_program_ reaches end of file
    // once the program is gone.
    to_program_.reset(fdopen(std::exchange(input.write, -1), "w"));
    from_program_.reset(fdopen(std::exchange(output.read, -1), "r"));
}

LineProgram::~LineProgram() {
    if (to_program_) {
        std::fputs("quit\n", to_program_.get());
        std::fflush(to_program_.get());
        // Closing before the wait gives a program that missed "quit" an end of file.
        to_program_.reset();
    }
    if (pid_ > 0) {
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

std::string LineProgram::command(const std::string& line) {
    std::fputs((line + "\n").c_str(), to_program_.get());
    std::fflush(to_program_.get());
    return read_line();
}

std::string LineProgram::read_line() {
    std::string line;
    int c = 0;
    // A blank line and end of file both give an empty string.
    while ((c = std::fgetc(from_program_.get())) != EOF && c != '\n') {
        line += static_cast<char>(c);
    }
    return line;
}

}  // namespace velmora::testing
