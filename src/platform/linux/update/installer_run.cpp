#include "platform/linux/update/installer_run.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/file_descriptor.h"
#include "common/logging.h"
#include "platform/linux/update/package_folders.h"  // written by CMake from the install rules
#include "platform/linux/update/system_error_text.h"

extern char** environ;

namespace velmora::platform {
namespace {

auto log() {
    return logging::logger("velmora_lib::update_service");
}

constexpr std::string_view kNotWritable = "this user cannot change the program's files";

// What the tools report for a full disk or an exhausted quota, in the C locale the installer
// runs in.
constexpr std::array<std::pair<std::string_view, int>, 2> kOutOfSpace = {{
    {"No space left on device", ENOSPC},
    {"Disk quota exceeded", EDQUOT},
}};

std::expected<void, std::string> check_folder(const std::filesystem::path& folder) {
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
        return {};
    }
    const int error = errno;
    log()->warn("update service: no write access to {}: {}", folder.string(), std::strerror(error));
    if (error == EACCES || error == EPERM || error == EROFS) {
        return std::unexpected(system_error_text(kNotWritable, error));
    }
    return std::unexpected(system_error_text("cannot install over the program's folder", error));
}

// Owns a spawn's attribute and file-action objects.
struct SpawnSetup {
    posix_spawnattr_t attributes{};
    posix_spawn_file_actions_t actions{};
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The last `length` bytes of what the installer wrote.
std::string output_tail(int fd, off_t length = 2000) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end <= 0) {
        return {};
    }
    const off_t start = std::max<off_t>(0, end - length);
    std::string text(static_cast<std::size_t>(end - start), '\0');
    const ssize_t got = ::pread(fd, text.data(), text.size(), start);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

// Waits for the child; false when `limit` passed first.
bool wait_within(pid_t pid, std::chrono::milliseconds limit, int& status) {
    // glibc 2.36's <sys/pidfd.h> lacks C linkage for C++, so the system call is made directly.
    const FileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.valid()) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd watched{pidfd.get(), POLLIN, 0};
            const int ready =
                ::poll(&watched, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
            if (ready > 0) {
                break;
            }
            if (ready < 0 && errno != EINTR) {
                break;  // cannot watch it: wait without a limit below
            }
        }
    }
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    return true;
}

// The installer's environment: the user's, with its tools' messages in English, so a full
// disk is recognised in what they report.
std::vector<std::string> installer_environment() {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (!std::string_view(*variable).starts_with("LC_ALL=")) {
            variables.emplace_back(*variable);
        }
    }
    variables.emplace_back("LC_ALL=C");
    return variables;
}

// The system error behind a failed installer run that ran out of room, if that is what failed.
std::optional<int> out_of_space(int output_fd) {
    const std::string output = output_tail(output_fd, 16 * 1024);
    for (const auto& [complaint, error_number] : kOutOfSpace) {
        if (output.find(complaint) != std::string::npos) {
            return error_number;
        }
    }
    return std::nullopt;
}

}  // namespace

std::expected<void, std::string> check_install_tree_writable(const std::filesystem::path& folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return std::unexpected("cannot install: the program's folder does not exist");
    }
    // The installer unpacks into a folder of its own inside the prefix.
    if (auto checked = check_folder(folder); !checked) {
        return checked;
    }
    // Along each folder of the package, the installer writes where a folder is missing (it
    // makes it) and into the folder at the end (it moves the files there); a folder it only
    // passes through, and anything else that lies in the prefix, is not its business.
    for (const std::string_view inside : kPackageFolders) {
        std::filesystem::path at = folder;
        for (const auto& part : std::filesystem::path(inside)) {
            if (!std::filesystem::is_directory(at / part, error)) {
                break;
            }
            at /= part;
        }
        if (auto checked = check_folder(at); !checked) {
            return checked;
        }
    }
    return {};
}

std::expected<void, std::string> run_installer(int package_fd,
                                               const std::filesystem::path& install_folder,
                                               std::chrono::milliseconds limit) {
    const FileDescriptor output(::memfd_create("velmora-installer-output", MFD_CLOEXEC));
    if (!output.valid()) {
        return std::unexpected(system_error_text("cannot start the installer", errno));
    }
    SpawnSetup setup;
    // dup2 onto itself clears close-on-exec in the child only.
    posix_spawn_file_actions_adddup2(&setup.actions, package_fd, package_fd);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, output.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, output.get(), STDERR_FILENO);
    // Its own process group, so a hung installer can be stopped with its children; default
    // signal handling (the program may ignore SIGPIPE, which the installer's pipes rely on).
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setsigmask(&setup.attributes, &unblocked);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(
        &setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string shell = "/bin/sh";
    std::string script = fmt::format("/proc/self/fd/{}", package_fd);
    std::string prefix = fmt::format("--prefix={}", install_folder.string());
    std::string license = "--skip-license";
    std::string subfolder = "--exclude-subdir";
    std::vector<char*> arguments{shell.data(),   script.data(),    prefix.data(),
                                 license.data(), subfolder.data(), nullptr};
    std::vector<std::string> variables = installer_environment();
    std::vector<char*> environment;
    for (std::string& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);
    pid_t pid = 0;
    if (const int error = posix_spawn(&pid, shell.c_str(), &setup.actions, &setup.attributes,
                                      arguments.data(), environment.data());
        error != 0) {
        return std::unexpected(system_error_text("cannot start the installer", error));
    }
    log()->info("update service: installer {} started over {}", pid, install_folder.string());

    int status = 0;
    if (!wait_within(pid, limit, status)) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        log()->error("update service: installer stopped after {} ms; its output: {}", limit.count(),
                     output_tail(output.get()));
        return std::unexpected(
            fmt::format("installer did not finish within {} s and was stopped",
                        std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        log()->info("update service: installer finished");
        return {};
    }
    log()->error("update service: installer failed; its output: {}", output_tail(output.get()));
    if (const auto error_number = out_of_space(output.get())) {
        // Worded without "installer": the classifier must file it under disk space.
        return std::unexpected(system_error_text(
            "the package could not be unpacked into the program's folder", *error_number));
    }
    if (WIFSIGNALED(status)) {
        return std::unexpected(
            fmt::format("installer failed: ended by signal {}", WTERMSIG(status)));
    }
    return std::unexpected(fmt::format("installer failed with exit status {}",
                                       WIFEXITED(status) ? WEXITSTATUS(status) : -1));
}

}  // namespace velmora::platform
