/*
 * Starts a program through a PATH search and keeps its pid until the process has been reaped.
 * end() sends a termination signal and polls, while wait_succeeded() blocks; both set pid_ to -1,
 * which makes a later end(), the destructor's included, do nothing.
 */
#include "desktop/support/spawned_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace velmora::testing {

SpawnedProgram::SpawnedProgram(std::vector<std::string> words, Options options)
    : own_group_(options.own_group) {
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.log.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, options.log.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Runs after the open above, so standard error joins the log file already on descriptor 1.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_group_) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means the child's own pid becomes the group id, which is why end() can signal
        // the group as -pid_.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("could not start " + words[0]);
    }
}

void SpawnedProgram::end() {
    if (pid_ < 0) {
        return;
    }
    const pid_t target = own_group_ ? -pid_ : pid_;
    ::kill(target, SIGTERM);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    // WNOHANG gives 0 while the child runs; its pid or an error ends the loop. Just the started
    // process is waited for, not others in its group.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            ::kill(target, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    pid_ = -1;
}

bool SpawnedProgram::wait_succeeded() {
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    // A program ended by a signal counts as not succeeded.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace velmora::testing
