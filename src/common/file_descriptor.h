/*
 * Moves a descriptor's ownership between objects by leaving -1 in the giver, whose destructor then
 * closes nothing.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace velmora {

// Owns one open descriptor and closes it on every path out.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // The caller must close the returned descriptor, since this object has forgotten it.
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        // Descriptor 0 is valid and gets closed too; only negative values, such as a failed open's
        // -1, are skipped.
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

}  // namespace velmora
