#include "text_insertion/dictation_marks.h"

#include <atomic>
#include <memory>

namespace velmora::text_insertion {
namespace {

struct DictationCount {
    std::atomic<std::uint64_t> started{0};
};

DictationCount& dictation_count(shell::Shell& app) {
    if (auto existing = app.state().get<DictationCount>()) {
        return *existing;
    }
    // The registry keeps the first of two racing registrations; both callers then use that one.
    app.state().manage(std::make_shared<DictationCount>());
    return *app.state().get<DictationCount>();
}

}  // namespace

void count_new_dictation(shell::Shell& app) {
    ++dictation_count(app).started;
}

std::uint64_t current_dictation(shell::Shell& app) {
    return dictation_count(app).started.load();
}

}  // namespace velmora::text_insertion
