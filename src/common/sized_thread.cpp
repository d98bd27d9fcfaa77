/*
 * Runs a function on a new pthread with a chosen stack size and blocks until it ends. The caller
 * owns the ThreadJob, the new thread works on it through a raw pointer, and the join keeps it
 * alive long enough and makes its result readable.
 */
#include "common/sized_thread.h"

#include <pthread.h>

#include <cstring>
#include <memory>
#include <string>

namespace velmora {
namespace {

struct ThreadJob {
    std::string name;
    std::function<void()> body;
    bool failed = false;
};

void* thread_entry(void* raw) {
    auto* job = static_cast<ThreadJob*>(raw);
    // Named from inside, before the body runs, so the body and its logs already see the name.
    // Thread names are limited to 15 bytes.
    ::pthread_setname_np(::pthread_self(), job->name.substr(0, 15).c_str());
    // An exception leaving a thread's entry function would end the process, so it is reduced to a
    // flag; its type and message are lost.
    try {
        job->body();
    } catch (...) {
        job->failed = true;
    }
    return nullptr;
}

// Owns a pthread attribute object for the scope of one start.
class ThreadAttributes {
  public:
    ThreadAttributes() { ok_ = ::pthread_attr_init(&attributes_) == 0; }
    ~ThreadAttributes() {
        // Only an attribute object that was initialised may be destroyed.
        if (ok_) {
            ::pthread_attr_destroy(&attributes_);
        }
    }
    // A copy would destroy the same attribute object twice.
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    bool ok() const { return ok_; }
    pthread_attr_t* get() { return &attributes_; }

  private:
    pthread_attr_t attributes_{};
    bool ok_ = false;
};

}  // namespace

std::expected<SizedThreadOutcome, std::string> run_on_sized_thread(const std::string& name,
                                                                   std::size_t stack_bytes,
                                                                   std::function<void()> body) {
    ThreadAttributes attributes;
    if (!attributes.ok()) {
        return std::unexpected(std::string("cannot initialise thread attributes"));
    }
    // pthread functions return the error number instead of setting errno. A size below
    // PTHREAD_STACK_MIN is refused here, before a thread exists.
    if (const int error = ::pthread_attr_setstacksize(attributes.get(), stack_bytes); error != 0) {
        return std::unexpected(std::string(std::strerror(error)));
    }
    auto job = std::make_unique<ThreadJob>();
    job->name = name;
    job->body = std::move(body);
    pthread_t thread{};
    // On failure the body has not run, and the job is freed on return.
    if (const int error = ::pthread_create(&thread, attributes.get(), thread_entry, job.get());
        error != 0) {
        return std::unexpected(std::string(std::strerror(error)));
    }
    ::pthread_join(thread, nullptr);
    // Read only after the join, which orders the thread's write to `failed` before this read.
    return job->failed ? SizedThreadOutcome::Failed : SizedThreadOutcome::Finished;
}

}  // namespace velmora
