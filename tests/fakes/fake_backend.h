#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace velmora::fakes {

// One request as the fake backend received it.
struct RecordedRequest {
    std::string method;
    std::string target;  // raw request target, query included, exactly as sent
    std::string path;    // target without the query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // raw bytes, multipart bodies included

    // First header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// One scripted answer.
struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // Waits this long (real time) before answering.
    std::chrono::milliseconds delay{0};
    // Sends nothing until release_held() is called or the server stops.
    bool hold = false;
    // Announces `body` plus 1000 bytes, sends `body` and drops the connection.
    bool break_off_body = false;
    // Sends `body` in pieces of this many bytes (0: at once), running before_piece(i) ahead of
    // piece i, where a test can wait until the client has taken the pieces before it.
    std::size_t piece_size = 0;
    std::function<void(std::size_t piece)> before_piece;
    // With pieces: chunked transfer coding, no Content-Length.
    bool chunked = false;
};

// A backend on 127.0.0.1 with a port of its own, answering from a script per method and path,
// and recording every request it receives. Unscripted routes answer 404 with an empty body.
class FakeBackend {
  public:
    FakeBackend();
    ~FakeBackend();
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    // "http://127.0.0.1:<port>", no trailing slash.
    std::string url() const;
    int port() const { return port_; }

    // The answer for every request of `method` on `path` (no query) once the queue is empty.
    void reply(const std::string& method, const std::string& path, ScriptedReply reply);
    // Answers given once each, in order, before the standing reply.
    void enqueue(const std::string& method, const std::string& path, ScriptedReply reply);
    // Convenience: a JSON answer for POST.
    void reply_json(const std::string& path, int status, std::string body);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& path) const;
    std::size_t request_count() const;
    // Blocks until `count` requests arrived; false when the server stopped first or after a
    // minute (a safety net against a hung test, not a timing check).
    bool wait_for_requests(std::size_t count) const;
    // Number of requests now held (ScriptedReply::hold).
    std::size_t held() const;
    // Lets every held request answer, and any held later too until hold_again().
    void release_held();
    void hold_again();

    // Stops accepting and ends held requests; called by the destructor.
    void stop();

  private:
    void handle(const RecordedRequest& request, ScriptedReply& reply_out);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, ScriptedReply> standing_;
    std::map<std::string, std::deque<ScriptedReply>> queued_;
    std::vector<RecordedRequest> requests_;
    std::size_t held_ = 0;
    bool released_ = false;
    bool stopping_ = false;
};

}  // namespace velmora::fakes
