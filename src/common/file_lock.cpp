#include "common/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <system_error>

namespace velmora {
namespace {

FileDescriptor open_lock_file(const std::filesystem::path& path) {
    // O_NOFOLLOW: a link planted at the name must not make us create or lock a file elsewhere.
    const int flags = O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | flags, 0600);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        // flock needs no write access: an existing lock file still serves a read-only folder.
        fd = ::open(path.c_str(), O_RDONLY | flags);
    }
    return FileDescriptor(fd);
}

// The file's own name in its folder, the folder spelled canonically: every spelling of the
// folder gives the same key, and a link at the name itself is not followed.
std::filesystem::path lock_key(const std::filesystem::path& path) {
    std::error_code error;
    auto named = std::filesystem::absolute(path, error);
    if (error) {
        named = path;
    }
    named = named.lexically_normal();
    auto folder = std::filesystem::weakly_canonical(named.parent_path(), error);
    if (error) {
        return named;
    }
    return folder / named.filename();
}

}  // namespace

void FileLock::lock() {
    mutex_.lock();
    lock_file(LOCK_EX);
}

bool FileLock::try_lock() {
    if (!mutex_.try_lock()) {
        return false;
    }
    if (lock_file(LOCK_EX | LOCK_NB)) {
        return true;
    }
    mutex_.unlock();
    return false;
}

bool FileLock::lock_file(int operation) {
    auto fd = open_lock_file(lock_path_);
    if (!fd.valid()) {
        return false;
    }
    int locked = 0;
    do {
        locked = ::flock(fd.get(), operation);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        held_ = std::move(fd);
        return true;
    }
    return false;
}

void FileLock::unlock() {
    if (held_.valid()) {
        // Explicitly, not only by closing: a child forked meanwhile shares the description and
        // would otherwise keep the lock until it execs.
        ::flock(held_.get(), LOCK_UN);
        held_.reset();
    }
    mutex_.unlock();
}

FileLock& file_lock(const std::filesystem::path& path) {
    static std::mutex table_lock;
    static std::map<std::string, std::unique_ptr<FileLock>> locks;
    const auto key = lock_key(path);
    std::lock_guard guard(table_lock);
    auto& slot = locks[key.string()];
    if (!slot) {
        auto lock_path = key;
        lock_path += ".lock";
        slot = std::make_unique<FileLock>(std::move(lock_path));
    }
    return *slot;
}

}  // namespace velmora
