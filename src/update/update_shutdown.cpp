/*
 * Both functions name the same tag type, UpdateWork, so raising the signal reaches the tokens
 * handed out here.
 */
#include "update/update_shutdown.h"

#include "shell/shutdown_signal.h"

namespace velmora::update {
namespace {
struct UpdateWork;
}  // namespace

std::stop_token update_shutdown_token(shell::Shell& app) {
    return shell::shutdown_signal<UpdateWork>(app).token();
}

void stop_update_work(shell::Shell& app) {
    shell::shutdown_signal<UpdateWork>(app).raise();
}

}  // namespace velmora::update
