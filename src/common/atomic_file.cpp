#include "common/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>
#include <utility>

namespace velmora {
namespace {

std::string system_error_text(int error) {
    return std::generic_category().message(error);
}

// Closes the descriptor on every path out.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

}  // namespace

std::mutex& file_lock(const std::filesystem::path& path) {
    static std::mutex table_lock;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::error_code error;
    auto key = std::filesystem::weakly_canonical(path, error);
    const auto name = error ? path.lexically_normal().string() : key.string();
    std::lock_guard guard(table_lock);
    auto& slot = locks[name];
    if (!slot) {
        slot = std::make_unique<std::mutex>();
    }
    return *slot;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view contents) {
    auto temporary = path;
    temporary += ".tmp";
    if (auto replaced = replace_file_through(path, temporary, contents); !replaced) {
        return std::unexpected(std::move(replaced.error().text));
    }
    return {};
}

std::expected<void, ReplaceError> replace_file_through(const std::filesystem::path& path,
                                                       const std::filesystem::path& temporary,
                                                       std::string_view contents) {
    const auto failed = [&temporary](ReplaceStep step, int error) {
        ::unlink(temporary.c_str());
        return std::unexpected(ReplaceError{step, system_error_text(error)});
    };
    {
        FileDescriptor fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            return std::unexpected(
                ReplaceError{ReplaceStep::WriteTemporary, system_error_text(errno)});
        }
        std::size_t written = 0;
        while (written < contents.size()) {
            const auto n = ::write(fd.get(), contents.data() + written, contents.size() - written);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return failed(ReplaceStep::WriteTemporary, errno);
            }
            written += static_cast<std::size_t>(n);
        }
        if (::fsync(fd.get()) != 0) {
            return failed(ReplaceStep::WriteTemporary, errno);
        }
        if (::close(fd.release()) != 0) {
            return failed(ReplaceStep::WriteTemporary, errno);
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return failed(ReplaceStep::Rename, errno);
    }
    return {};
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::unexpected(system_error_text(errno != 0 ? errno : ENOENT));
    }
    std::ostringstream contents;
    contents << file.rdbuf();
    if (file.bad()) {
        return std::unexpected(system_error_text(EIO));
    }
    return contents.str();
}

std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& path) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    auto target = path;
    target += ".corrupt-" + std::to_string(seconds);
    std::error_code error;
    std::filesystem::rename(path, target, error);
    if (error) {
        return std::unexpected(error.message());
    }
    return target;
}

}  // namespace velmora
