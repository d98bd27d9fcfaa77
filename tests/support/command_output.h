#pragma once

#include <string>

namespace velmora::test_support {

// Runs a shell command and answers what it wrote to standard output (empty when it could not
// start), for tests that ask X11 tools about windows.
std::string output_of(const std::string& command);

}  // namespace velmora::test_support
