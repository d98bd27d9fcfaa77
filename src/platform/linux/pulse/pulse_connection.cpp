/*
 * Wraps libpulse's asynchronous requests as blocking calls. A request registers a static callback
 * with a collector on the caller's stack, and await() drives the loop through run_until() until
 * that callback sets finished; connect() uses run_until() directly to wait for a ready context. A
 * wait that ends early on a stop or a time-out leaves its reason in a flag. failure_text() turns
 * that flag, or else the context's error, into the message and marks the connection as not to be
 * used again.
 */
#include "platform/linux/pulse/pulse_connection.h"

#include <fmt/format.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/utf8.h>

#include <algorithm>
#include <climits>

namespace velmora::platform::pulse {

namespace {

using Stopwatch = std::chrono::steady_clock;

// Deep copy: libpulse's structure and its strings are valid only during the callback that receives
// them.
PulseSource copy_source(const pa_source_info& info) {
    PulseSource source;
    source.name = info.name ? info.name : "";
    source.name_is_utf8 = info.name && pa_utf8_valid(info.name);
    if (info.description) {
        source.description = info.description;
        source.description_is_utf8 = pa_utf8_valid(info.description) != nullptr;
    }
    source.monitor = info.monitor_of_sink != PA_INVALID_INDEX;
    // Only a definite "no" counts as unplugged. A source without ports, or whose port cannot tell,
    // passes as plugged in.
    source.unplugged = info.active_port && info.active_port->available == PA_PORT_AVAILABLE_NO;
    return source;
}

// Collects the sources a listing or a look-up hands over, one call per source, then a last
// call with eol set (negative on failure).
struct SourceCollector {
    std::vector<PulseSource> sources;
    bool finished = false;
    bool failed = false;

    static void on_source(pa_context*, const pa_source_info* info, int eol, void* self) {
        auto& collector = *static_cast<SourceCollector*>(self);
        // The closing call carries no source, so eol must be looked at before info is
        // dereferenced.
        if (eol != 0) {
            collector.failed = eol < 0;
            collector.finished = true;
            return;
        }
        collector.sources.push_back(copy_source(*info));
    }
};

struct ServerInfoCollector {
    std::optional<std::string> default_source;
    bool finished = false;

    static void on_info(pa_context*, const pa_server_info* info, void* self) {
        auto& collector = *static_cast<ServerInfoCollector*>(self);
        // An empty name is treated like a missing one, so a caller that finds a name can look it
        // up.
        if (info && info->default_source_name && *info->default_source_name) {
            collector.default_source = info->default_source_name;
        }
        collector.finished = true;
    }
};

}  // namespace

bool is_active_capture_source(const PulseSource& source) {
    return !source.monitor && !source.unplugged;
}

std::string pulse_error_text(int code) {
    return fmt::format("{} (PulseAudio error {})", pa_strerror(code), code);
}

PulseConnection::PulseConnection(MainloopPtr loop, ContextPtr context,
                                 std::chrono::milliseconds timeout)
    : loop_(std::move(loop)), context_(std::move(context)), timeout_(timeout) {}

std::expected<std::unique_ptr<PulseConnection>, std::string> PulseConnection::connect(
    const PulseOptions& options, std::stop_token stop) {
    // Declared before the context, so that an early return destroys the context first, while its
    // loop still exists.
    MainloopPtr loop(pa_mainloop_new());
    if (!loop) {
        return std::unexpected("Could not create a PulseAudio main loop");
    }
    ContextPtr context(
        pa_context_new(pa_mainloop_get_api(loop.get()), options.client_name.c_str()));
    if (!context) {
        return std::unexpected("Could not create a PulseAudio context");
    }
    // Never start a server of our own: no server is an answer, not something to mend.
    if (pa_context_connect(context.get(), options.server ? options.server->c_str() : nullptr,
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return std::unexpected(pulse_error_text(pa_context_errno(context.get())));
    }
    // Ownership passes to the object before the wait, because run_until() and failure_text() work
    // on its members. On failure the object's destruction disconnects the context.
    auto connection =
        std::make_unique<PulseConnection>(std::move(loop), std::move(context), options.timeout);
    pa_context* raw = connection->context_.get();
    if (!connection->run_until([raw] { return pa_context_get_state(raw) == PA_CONTEXT_READY; },
                               stop)) {
        return std::unexpected(connection->failure_text());
    }
    return connection;
}

bool PulseConnection::run_until(const std::function<bool()>& done, const std::stop_token& stop) {
    // Fixed once for the whole wait: events that arrive in between do not extend it.
    const auto deadline = Stopwatch::now() + timeout_;
    // pa_mainloop_wakeup may be called from any thread: it ends the poll under way, or the next
    // one at once. The callback is done with the loop before its registration goes away.
    std::stop_callback wake(stop, [loop = loop_.get()] { pa_mainloop_wakeup(loop); });
    // The condition is tested first in each round, so an answer handled by the last dispatch
    // counts even if the time ran out or a stop came during that same round.
    while (!done()) {
        if (stop.stop_requested()) {
            stopped_ = true;
            return false;
        }
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get()))) {
            return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Stopwatch::now());
        // Must be caught before the poll: a negative wait would make libpulse block without limit.
        if (left.count() <= 0) {
            timed_out_ = true;
            return false;
        }
        // libpulse takes the wait as an int of microseconds. The default 5000 ms gives at most
        // 5,000,000 and fits; anything beyond INT_MAX, about 35 minutes, is waited for in several
        // rounds.
        const auto wait = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
        if (pa_mainloop_prepare(loop_.get(), wait) < 0 || pa_mainloop_poll(loop_.get()) < 0 ||
            pa_mainloop_dispatch(loop_.get()) < 0) {
            return false;
        }
    }
    return true;
}

std::expected<void, std::string> PulseConnection::await(pa_operation* operation,
                                                        const bool& finished,
                                                        const std::stop_token& stop) {
    // No operation means libpulse refused the request outright; no callback will come, so waiting
    // would only run into the time-out.
    if (!operation) {
        return std::unexpected(failure_text());
    }
    // Cancelled on the way out when it is still under way, so its callback never runs late.
    OperationPtr owner(operation);
    if (!run_until([&finished] { return finished; }, stop)) {
        return std::unexpected(failure_text());
    }
    return {};
}

bool PulseConnection::reusable() {
    // A handful of rounds is plenty: an idle connection with no subscription hears only a
    // hang-up.
    for (int round = 0; round < 8 && pa_mainloop_iterate(loop_.get(), 0, nullptr) > 0; ++round) {
    }
    // Tested after the loop above, since a hang-up changes the context's state only once the loop
    // has handled it.
    return !failed_ && pa_context_get_state(context_.get()) == PA_CONTEXT_READY;
}

std::string PulseConnection::failure_text() {
    // Never reset, so one failed call, even a look-up of a name the server does not know, keeps
    // the connection out of the pool.
    failed_ = true;
    if (stopped_) {
        stopped_ = false;
        return "Stopped before the audio server answered";
    }
    if (timed_out_) {
        // Our own clock ended the wait, so the context holds no error for it and the code is
        // supplied here.
        timed_out_ = false;
        return fmt::format("{}: the audio server did not answer within {} ms",
                           pulse_error_text(PA_ERR_TIMEOUT), timeout_.count());
    }
    return pulse_error_text(pa_context_errno(context_.get()));
}

std::expected<std::vector<PulseSource>, std::string> PulseConnection::sources(
    std::stop_token stop) {
    SourceCollector collector;
    auto* operation =
        pa_context_get_source_info_list(context_.get(), &SourceCollector::on_source, &collector);
    // The collector outlives the operation: await() releases it before returning, on success and
    // failure alike.
    if (auto waited = await(operation, collector.finished, stop); !waited) {
        return std::unexpected(waited.error());
    }
    // A finished request can still have failed: the server answered, but with an error.
    if (collector.failed) {
        return std::unexpected(failure_text());
    }
    return std::move(collector.sources);
}

std::expected<PulseSource, std::string> PulseConnection::source(const std::string& name,
                                                                std::stop_token stop) {
    SourceCollector collector;
    auto* operation = pa_context_get_source_info_by_name(context_.get(), name.c_str(),
                                                         &SourceCollector::on_source, &collector);
    if (auto waited = await(operation, collector.finished, stop); !waited) {
        return std::unexpected(waited.error());
    }
    // The emptiness test also guards front(), which needs at least one source.
    if (collector.failed || collector.sources.empty()) {
        return std::unexpected(failure_text());
    }
    return std::move(collector.sources.front());
}

std::expected<std::optional<std::string>, std::string> PulseConnection::default_source_name(
    std::stop_token stop) {
    ServerInfoCollector collector;
    auto* operation =
        pa_context_get_server_info(context_.get(), &ServerInfoCollector::on_info, &collector);
    if (auto waited = await(operation, collector.finished, stop); !waited) {
        return std::unexpected(waited.error());
    }
    return collector.default_source;
}

}  // namespace velmora::platform::pulse
