#include "text_insertion/insertion_shutdown.h"

#include <memory>

namespace velmora::text_insertion {
namespace {

struct InsertionShutdown {
    std::stop_source source;
};

InsertionShutdown& shutdown_of(shell::Shell& app) {
    if (auto existing = app.state().get<InsertionShutdown>()) {
        return *existing;
    }
    // The registry keeps the first of two racing registrations; both callers then use that one.
    app.state().manage(std::make_shared<InsertionShutdown>());
    return *app.state().get<InsertionShutdown>();
}

}  // namespace

std::stop_token insertion_stop_token(shell::Shell& app) {
    return shutdown_of(app).source.get_token();
}

void stop_insertions(shell::Shell& app) {
    shutdown_of(app).source.request_stop();
}

}  // namespace velmora::text_insertion
