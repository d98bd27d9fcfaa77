#pragma once

// A suite whose tests share one shell with no commands of the program: only the windows and
// their pages, started once for the suite.

#include <gtest/gtest.h>

#include <memory>

#include "desktop/support/in_process_shell.h"

namespace velmora::desktop_testing {

class SharedShellTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { shell_ = std::make_unique<InProcessShell>(ShellSetup{}); }
    static void TearDownTestSuite() { shell_.reset(); }
    void SetUp() override { ASSERT_NE(shell_->app(), nullptr) << "the GTK shell did not start"; }

    static inline std::unique_ptr<InProcessShell> shell_;
};

}  // namespace velmora::desktop_testing
