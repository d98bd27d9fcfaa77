/*
 * Runs a real HTTP server on a loopback port in a background thread and answers it from a script
 * the test fills in. Requests of the registered methods go through one handler, which records
 * them, picks a reply in `handle` and then turns that reply into an httplib response. The script,
 * the request log and the hold flags share one mutex, while the condition variable wakes both
 * tests waiting for requests and handlers waiting to answer. Setting `stopping_` ends these waits,
 * so shutdown can join the server thread.
 */
#include "fakes/fake_backend.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "http/ascii_case.h"

namespace velmora::fakes {

namespace {

using http::equals_ignoring_case;

// httplib parses multipart bodies into parts and drops the raw bytes; hiding the content type
// until the body is read keeps the bytes exactly as sent.
constexpr const char* kHiddenContentType = "X-Fake-Backend-Content-Type";

// httplib adds these entries to the request's headers itself; left in, they would look like
// headers the client sent.
bool is_pseudo_header(std::string_view name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

std::string route_key(const std::string& method, const std::string& path) {
    return method + " " + path;
}

// The provider runs after the request handler has returned, so it shares ownership of a copy of
// the body and keeps its own `before_piece`. `piece_size` must be above 0, as the offset is
// divided by it. A 10-byte body in pieces of 4 goes out from offsets 0, 4 and 8 as pieces 0, 1 and
// 2, the last one 2 bytes long.
void send_in_pieces(httplib::Response& response, const ScriptedReply& reply) {
    auto body = std::make_shared<std::string>(reply.body);
    const auto provide = [body, size = reply.piece_size, before = reply.before_piece](
                             std::size_t offset, httplib::DataSink& sink) {
        // A chunked answer has no announced length, so only `done()` tells httplib that the body
        // is complete.
        if (offset >= body->size()) {
            sink.done();
            return true;
        }
        if (before) {
            before(offset / size);
        }
        return sink.write(body->data() + offset, std::min(size, body->size() - offset));
    };
    if (reply.chunked) {
        response.set_chunked_content_provider(reply.content_type, provide);
    } else {
        response.set_content_provider(
            body->size(), reply.content_type,
            [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                return provide(offset, sink);
            });
    }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equals_ignoring_case(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

FakeBackend::FakeBackend() : server_(std::make_unique<httplib::Server>()) {
    // A held or delayed request blocks its worker thread for the whole wait, so the pool needs
    // room for many of them beside the requests that must still get through.
    server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_->set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
        if (request.is_multipart_form_data()) {
            auto& editable = const_cast<httplib::Request&>(request);
            const std::string type = editable.get_header_value("Content-Type");
            editable.headers.erase("Content-Type");
            editable.headers.emplace(kHiddenContentType, type);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded{request.method, request.target, request.path, {}, request.body};
        for (const auto& [name, value] : request.headers) {
            if (!is_pseudo_header(name)) {
                recorded.headers.emplace_back(name == kHiddenContentType ? "Content-Type" : name,
                                              value);
            }
        }
        // `handle` may block here for a hold or a delay. It has let go of the mutex when it
        // returns, so a `before_piece` step can call the backend's own methods without deadlock.
        ScriptedReply reply;
        handle(recorded, reply);
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) {
            response.set_header(name, value);
        }
        if (reply.break_off_body) {
            auto body = std::make_shared<std::string>(reply.body);
            // With a 5-byte body, 1005 bytes are announced: the first call writes 5, the next
            // comes at offset 5 and returns false, which makes httplib give up the connection.
            response.set_content_provider(
                body->size() + 1000, reply.content_type,
                [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset < body->size()) {
                        sink.write(body->data() + offset, body->size() - offset);
                        return true;
                    }
                    return false;
                });
        } else if (reply.piece_size > 0) {
            send_in_pieces(response, reply);
        } else if (!reply.body.empty()) {
            response.set_content(reply.body, reply.content_type);
        }
    };
    const char* const any = ".*";
    server_->Get(any, handler);
    server_->Post(any, handler);
    server_->Put(any, handler);
    server_->Patch(any, handler);
    server_->Delete(any, handler);
    server_->Options(any, handler);

    // Binding before the thread starts makes the port known once the constructor returns, and a
    // failed bind throws while there is no thread to join.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("fake backend: cannot bind 127.0.0.1");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop() before the accept loop runs would be lost and leave the loop running forever.
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeBackend::~FakeBackend() {
    stop();
}

// The flag must be set and the waiters woken before the join, because the server thread finishes
// only after its workers do, and a held worker would otherwise wait on. A second call, as from the
// destructor, finds nothing left to join.
void FakeBackend::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string FakeBackend::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeBackend::reply(const std::string& method, const std::string& path, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    standing_[route_key(method, path)] = std::move(reply);
}

void FakeBackend::enqueue(const std::string& method, const std::string& path, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    queued_[route_key(method, path)].push_back(std::move(reply));
}

void FakeBackend::reply_json(const std::string& path, int status, std::string body) {
    ScriptedReply scripted;
    scripted.status = status;
    scripted.body = std::move(body);
    reply("POST", path, std::move(scripted));
}

std::vector<RecordedRequest> FakeBackend::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> FakeBackend::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> matching;
    std::ranges::copy_if(requests_, std::back_inserter(matching),
                         [&](const RecordedRequest& request) { return request.path == path; });
    return matching;
}

std::size_t FakeBackend::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool FakeBackend::wait_for_requests(std::size_t count) const {
    std::unique_lock lock(mutex_);
    // The wait also ends when the server stops, so the count is checked again to tell the two
    // apart.
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] {
        return requests_.size() >= count || stopping_;
    }) && requests_.size() >= count;
}

std::size_t FakeBackend::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

void FakeBackend::release_held() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

// Woken requests check `released_` again before they go on, so wait for `held()` to reach 0 first
// if the earlier ones are to pass.
void FakeBackend::hold_again() {
    std::lock_guard lock(mutex_);
    released_ = false;
}

void FakeBackend::handle(const RecordedRequest& request, ScriptedReply& reply_out) {
    std::unique_lock lock(mutex_);
    // Recorded before any waiting, so a test can see a request that is still held.
    requests_.push_back(request);
    const std::string key = route_key(request.method, request.path);
    // A used-up queue stays in the map as an empty deque, hence the second check. With a 500
    // queued and a 200 standing, the first request gets 500 and later ones 200.
    if (auto queue = queued_.find(key); queue != queued_.end() && !queue->second.empty()) {
        reply_out = std::move(queue->second.front());
        queue->second.pop_front();
    } else if (auto standing = standing_.find(key); standing != standing_.end()) {
        reply_out = standing->second;
    } else {
        reply_out = ScriptedReply{};
        reply_out.status = 404;
        reply_out.content_type = "text/plain";
    }
    changed_.notify_all();
    if (reply_out.hold) {
        ++held_;
        changed_.notify_all();
        // Waiting gives up the mutex, so other requests and the test's calls go on meanwhile.
        changed_.wait(lock, [&] { return released_ || stopping_; });
        --held_;
    }
    if (reply_out.delay.count() > 0) {
        // Starts after a hold has ended, so the two add up; other notifications do not shorten it,
        // but a stop does.
        changed_.wait_for(lock, reply_out.delay, [&] { return stopping_; });
    }
}

}  // namespace velmora::fakes

// The packaged cpp-httplib is not built with ThreadSanitizer, so its guarded function-local
// statics (the request-line patterns) look racy from outside; its own code is not under test.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\nrace:libcpp-httplib.so\n";
}
