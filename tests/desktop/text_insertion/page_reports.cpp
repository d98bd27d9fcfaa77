/*
 * Runs an HTTP server on a background thread and keeps the fields of the highest-numbered report
 * posted to it. The constructor binds a port and returns only once the server is running, and the
 * destructor stops the server before joining its thread. The handler and latest() share the number
 * and the fields under one mutex.
 */
#include "desktop/text_insertion/page_reports.h"

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace velmora::testing {

struct PageReports::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    // Below zero means no report yet, so 0 is the lowest number that can be accepted.
    long number = -1;
    std::string fields;
};

PageReports::PageReports() : state_(std::make_unique<State>()) {
    auto& state = *state_;
    state.server.Post("/fields", [&state](const httplib::Request& request, httplib::Response&) {
        // With exceptions turned off, malformed JSON gives a discarded value, which the
        // is_object() check rejects.
        const auto report = nlohmann::json::parse(request.body, nullptr, false);
        if (!report.is_object() || !report.contains("number") ||
            !report["number"].is_number_integer() || !report.contains("fields")) {
            return;
        }
        std::lock_guard lock(state.mutex);
        // After number 5, a late 4 or a repeated 5 is dropped.
        if (report["number"].get<long>() > state.number) {
            state.number = report["number"].get<long>();
            state.fields = report["fields"].dump();
        }
    });
    state.port = state.server.bind_to_any_port("127.0.0.1");
    if (state.port <= 0) {
        throw std::runtime_error("cannot bind 127.0.0.1 for the page's reports");
    }
    state.thread = std::thread([&state] { state.server.listen_after_bind(); });
    // A stop before the accept loop runs would be lost.
    while (!state.server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

PageReports::~PageReports() {
    state_->server.stop();
    state_->thread.join();
}

int PageReports::port() const {
    return state_->port;
}

std::optional<std::string> PageReports::latest() const {
    std::lock_guard lock(state_->mutex);
    if (state_->number < 0) {
        return std::nullopt;
    }
    return state_->fields;
}

}  // namespace velmora::testing
