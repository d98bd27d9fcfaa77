/*
 * Runs bodies through run_on_sized_thread and tells apart its three endings: a value of Finished,
 * a value of Failed when the body throws, and an error text when no thread could be started. The
 * bodies write to the caller's locals by reference, and the tests read these without a lock, which
 * works because the call returns only after the body has ended.
 */
#include "common/sized_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace velmora {
namespace {

constexpr std::size_t kStack = 8 * 1024 * 1024;

TEST(SizedThread, RunsBodyOnANamedThreadWithTheStackAskedFor) {
    const auto caller = std::this_thread::get_id();
    std::thread::id runner;
    std::size_t stack = 0;
    char name[16] = {};

    const auto outcome = run_on_sized_thread("velmora-context-builder", kStack, [&] {
        runner = std::this_thread::get_id();
        pthread_attr_t attributes;
        ::pthread_getattr_np(::pthread_self(), &attributes);
        ::pthread_attr_getstacksize(&attributes, &stack);
        ::pthread_attr_destroy(&attributes);
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
    });

    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(*outcome, SizedThreadOutcome::Finished);
    EXPECT_NE(runner, caller);
    EXPECT_GE(stack, kStack);
    // The 23 characters of "velmora-context-builder" are cut right after "context".
    EXPECT_EQ(std::string(name), "velmora-context");  // names keep 15 bytes
}

TEST(SizedThread, ThrowingBodyIsReportedAsFailed) {
    const auto outcome =
        run_on_sized_thread("failing", kStack, [] { throw std::runtime_error("setup failed"); });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, SizedThreadOutcome::Failed);
}

TEST(SizedThread, ImpossibleStackSizeAnswersSystemText) {
    bool ran = false;
    // One byte is below the smallest stack pthreads accept, so the request is refused before a
    // body can run.
    const auto outcome = run_on_sized_thread("tiny", 1, [&] { ran = true; });
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "Invalid argument");
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace velmora
