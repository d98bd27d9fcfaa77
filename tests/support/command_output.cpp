/*
 * Reads a command's output through a pipe, block by block until fread gives 0; the pointer's
 * deleter closes the pipe on return.
 */
#include "support/command_output.h"

#include <cstdio>
#include <memory>

namespace velmora::test_support {

std::string output_of(const std::string& command) {
    std::string text;
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe) {
        return text;
    }
    char buffer[4096];
    std::size_t read = 0;
    while ((read = fread(buffer, 1, sizeof(buffer), pipe.get())) > 0) {
        text.append(buffer, read);
    }
    return text;
}

}  // namespace velmora::test_support
