#pragma once

#include <filesystem>
#include <mutex>

#include "common/file_descriptor.h"

namespace velmora {

// The lock of one file, for every read-modify-write of it. Threads of this process wait on a
// mutex; other processes (a second copy of the program, a script using the same convention)
// wait on an exclusive flock of "<file>.lock" beside the file. The lock file is never
// removed: removing it would let two writers hold locks on two different inodes.
//
// When the lock file cannot be opened (the folder is missing, read-only, or a link stands at
// its name) only the in-process lock is held: the caller's own step then fails or succeeds on
// its merits, which is better than refusing a read outright.
class FileLock {
  public:
    explicit FileLock(std::filesystem::path lock_path) : lock_path_(std::move(lock_path)) {}
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    void lock();
    // Takes the lock only when no thread or process holds it; never waits.
    bool try_lock();
    void unlock();

  private:
    // Flocks the lock file with `operation` while mutex_ is held; false only when another
    // process holds it and `operation` says not to wait. Without a lock file, the mutex serves.
    bool lock_file(int operation);

    std::filesystem::path lock_path_;
    std::mutex mutex_;
    FileDescriptor held_;  // the flocked lock file while held; guarded by mutex_
};

// The one lock of `path` in this process, whatever the spelling of the path.
FileLock& file_lock(const std::filesystem::path& path);

}  // namespace velmora
