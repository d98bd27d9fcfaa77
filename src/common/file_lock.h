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
// When the lock file cannot be opened (the folder is missing, read-only, a link stands at its
// name, no descriptor is left) lock() holds only the in-process lock: the caller's own step then
// fails or succeeds on its merits, which is better than refusing a read outright. try_lock()
// fails instead, as it cannot tell whether another process holds the lock.
class FileLock {
  public:
    explicit FileLock(std::filesystem::path lock_path) : lock_path_(std::move(lock_path)) {}
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    void lock();
    // Takes the lock only when no thread or process holds it, as far as can be seen; never
    // waits.
    bool try_lock();
    void unlock();

  private:
    // Flocks the lock file with `operation` while mutex_ is held. False when the lock file is
    // not held: another process holds it and `operation` says not to wait, or it cannot be
    // opened or locked.
    bool lock_file(int operation);

    std::filesystem::path lock_path_;
    std::mutex mutex_;
    FileDescriptor held_;  // the flocked lock file while held; guarded by mutex_
};

// The one lock of `path` in this process, whatever the spelling of the path. Its lock file is
// "<name>.lock" in the folder that holds the name, also when the name is a link: a save replaces
// the link with a file of its own, and a lock beside the link's target would then guard a file
// that is no longer ours while the same name is guarded by a second lock.
FileLock& file_lock(const std::filesystem::path& path);

}  // namespace velmora
