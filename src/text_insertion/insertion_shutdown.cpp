/*
 * Hands out the stop token and raises the stop through one shutdown signal, which both functions
 * select with the same tag type.
 */
#include "text_insertion/insertion_shutdown.h"

#include "shell/shutdown_signal.h"

namespace velmora::text_insertion {
namespace {
struct Insertions;
}  // namespace

std::stop_token insertion_stop_token(shell::Shell& app) {
    return shell::shutdown_signal<Insertions>(app).token();
}

void stop_insertions(shell::Shell& app) {
    shell::shutdown_signal<Insertions>(app).raise();
}

}  // namespace velmora::text_insertion
