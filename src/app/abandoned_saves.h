#pragma once

#include <cstddef>

namespace velmora::shell {
class Shell;
}

namespace velmora::app {

// Removes from the application-data folder the temporary files of saves that a crash or a kill
// cut short, and only those: the names a save makes beside a file that has been locked there,
// whichever writer saved it. A temporary file that a running save holds (in this process or
// another copy of the program) is kept. A folder not made yet is not made. Answers how many
// were removed.
std::size_t remove_abandoned_saves(shell::Shell& app);

}  // namespace velmora::app
