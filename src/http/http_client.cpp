/*
 * Carries out one HTTP exchange at a time with libcurl and returns either the reply or a
 * classified error. The request is checked first (URL, headers, form), then an easy handle is
 * configured and driven through a multi handle, whose wait can be woken by a stop request.
 * libcurl's callbacks share one Transfer: they collect the reply, count its bytes against the caps
 * and note why they broke off. After a failure that note is read before libcurl's own result code,
 * because the code alone can't tell a cancellation from a size limit.
 */
#include "http/http_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "http/ascii_case.h"
#include "http/curl_handles.h"
#include "http/url_policy.h"

namespace velmora::http {

namespace {

// Global set-up has to come before other libcurl calls, and call_once makes concurrent first
// requests wait until it is done.
void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
// would end before it.
bool has_line_break_or_nul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The bytes of the one file part, handed to libcurl as they are needed instead of copied.
struct PartSource {
    std::span<const std::uint8_t> data;
    // Position of the next byte to send; it stays between 0 and data.size(), which keeps the
    // subtraction in read_part from wrapping.
    std::size_t offset = 0;
};

// Copies as much as fits and advances. For 10 bytes and a 4-byte buffer the calls return 4, 4, 2
// and then 0, which libcurl takes as the end of the part.
std::size_t read_part(char* buffer, std::size_t size, std::size_t count, void* arg) {
    auto& source = *static_cast<PartSource*>(arg);
    const std::size_t n = std::min(size * count, source.data.size() - source.offset);
    std::memcpy(buffer, source.data.data() + source.offset, n);
    source.offset += n;
    return n;
}

// Lets libcurl rewind the part when it has to send the body again. A target equal to the size is
// allowed and means that nothing is left; for 10 bytes, SEEK_END with -3 gives 7, while SEEK_SET
// with 11 fails and leaves the offset as it was.
int seek_part(void* arg, curl_off_t offset, int origin) {
    auto& source = *static_cast<PartSource*>(arg);
    curl_off_t base = 0;
    if (origin == SEEK_CUR) {
        base = static_cast<curl_off_t>(source.offset);
    } else if (origin == SEEK_END) {
        base = static_cast<curl_off_t>(source.data.size());
    }
    const curl_off_t target = base + offset;
    if (target < 0 || target > static_cast<curl_off_t>(source.data.size())) {
        return CURL_SEEKFUNC_FAIL;
    }
    source.offset = static_cast<std::size_t>(target);
    return CURL_SEEKFUNC_OK;
}

// Why one of our callbacks ended a transfer, for the error's kind and text.
enum class EndedBy { Nothing, Cancel, BodyCap, HeaderCap };

// The state of one exchange, passed to the callbacks as their user pointer. A callback that aborts
// sets `ended_by` before it returns, as classify and describe rely on it.
struct Transfer {
    CURL* easy = nullptr;
    const Request* request = nullptr;
    Response response;
    long status = 0;
    // True once the blank line after a final status (200 or higher) has come; it selects the error
    // wording and whether an error carries the status.
    bool headers_done = false;
    bool connected = false;
    std::size_t header_bytes = 0;
    std::uint64_t body_bytes = 0;
    EndedBy ended_by = EndedBy::Nothing;
    // Why the multi interface itself failed, when it did.
    const char* multi_failure = nullptr;
};

// Receives one header line per call. Returning anything but the full size of the line makes
// libcurl abort the transfer, so lines that are ignored still return size * count.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* arg) {
    auto& transfer = *static_cast<Transfer*>(arg);
    // Counted across every status line, so endless informational replies are capped too.
    transfer.header_bytes += size * count;
    if (transfer.header_bytes > kMaxHeaderBytes) {
        transfer.ended_by = EndedBy::HeaderCap;
        return 0;
    }
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        // A new status line (after "100 Continue" and the like): only the last reply counts.
        transfer.response.headers.clear();
        const auto space = line.find(' ');
        // In "HTTP/1.1 200 OK" the first space is at 8, so the three characters from 9 give 200. A
        // line without a space gives 0, which never counts as a final status.
        transfer.status = space == std::string_view::npos
                              ? 0
                              : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        return size * count;
    }
    if (line.empty()) {
        // A blank line closes each header block. After a 100 the flag stays false, since the real
        // reply is still to come.
        transfer.headers_done = transfer.status >= 200;
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        transfer.response.headers.push_back(
            Header{std::string(line.substr(0, colon)), std::string(value)});
    }
    return size * count;
}

// Takes one piece of the body, in a fixed order: check the cap, deliver or store the piece, count
// it, report progress. Progress figures therefore include the piece just delivered. As in
// on_header, a return of 0 for a non-empty piece aborts the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* arg) {
    auto& transfer = *static_cast<Transfer*>(arg);
    const Request& request = *transfer.request;
    const std::size_t length_now = size * count;
    const std::uint64_t cap = request.max_body_bytes;
    // Stays negative when the server announces no length; progress then gets no total, and just
    // the running count guards the cap.
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // The body never grows past the cap; an announced length past it is refused before a byte
    // is taken.
    if (length_now > cap - transfer.body_bytes ||
        (length >= 0 && static_cast<std::uint64_t>(length) > cap)) {
        // With a cap of 100 and 90 bytes taken, a piece of 20 exceeds the remaining 10 and ends
        // here. Because body_bytes never passes the cap, that subtraction can't wrap.
        transfer.ended_by = EndedBy::BodyCap;
        return 0;
    }
    if (request.on_body) {
        if (!request.on_body({data, length_now})) {
            transfer.ended_by = EndedBy::Cancel;
            return 0;
        }
    } else {
        transfer.response.body.append(data, length_now);
    }
    transfer.body_bytes += length_now;
    if (request.on_progress) {
        const std::optional<std::uint64_t> total =
            length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                        : std::nullopt;
        if (!request.on_progress(transfer.body_bytes, total)) {
            transfer.ended_by = EndedBy::Cancel;
            return 0;
        }
    }
    return length_now;
}

// libcurl calls this while the request waits as well as while bytes move.
int on_transfer_info(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(arg);
    // Catches a stop that arrives while curl_multi_perform is at work; drive checks between its
    // rounds. A non-zero return aborts the transfer.
    if (transfer.request->stop.stop_requested()) {
        transfer.ended_by = EndedBy::Cancel;
        return 1;
    }
    return 0;
}

// Runs the transfer to its end. A stop request wakes the wait at once, so the request ends
// within a moment of it whether or not bytes are arriving; libcurl's own timers bound the
// waits otherwise.
CURLcode drive(CURLM* multi, Transfer& transfer) {
    const std::stop_token& stop = transfer.request->stop;
    // Runs on the thread that requests the stop, which is allowed because curl_multi_wakeup may be
    // called from another thread. Its destructor waits for a call in progress, so the callback
    // can't touch `multi` after drive returns.
    const std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    for (;;) {
        // Checked before each round, so a request whose token is already stopped ends without any
        // transfer work.
        if (stop.stop_requested()) {
            transfer.ended_by = EndedBy::Cancel;
            return CURLE_ABORTED_BY_CALLBACK;
        }
        int running = 0;
        if (const CURLMcode failed = curl_multi_perform(multi, &running); failed != CURLM_OK) {
            transfer.multi_failure = curl_multi_strerror(failed);
            return CURLE_FAILED_INIT;
        }
        // With no transfer running, the outcome waits in the message queue; curl_multi_perform's
        // own return value reports only failures of the multi handle.
        if (running == 0) {
            int left = 0;
            while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE) {
                    return message->data.result;
                }
            }
            transfer.multi_failure = "the transfer ended without a result";
            return CURLE_FAILED_INIT;
        }
        // Sleeps until there is socket activity, a wakeup or a libcurl timer, and for at most 1000
        // ms. Without this wait the loop would spin.
        if (const CURLMcode failed = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
            failed != CURLM_OK) {
            transfer.multi_failure = curl_multi_strerror(failed);
            return CURLE_FAILED_INIT;
        }
    }
}

// Called once the connection stands, before the request goes out: a time-out before it was
// the connect time-out.
int on_connected(void* arg, char*, char*, int, int) {
    static_cast<Transfer*>(arg)->connected = true;
    return CURL_PREREQFUNC_OK;
}

// Checks the caller's headers and turns them into a libcurl list, or returns the reason for the
// first one it refuses. A name followed by a bare colon, as in "Expect:", tells libcurl to leave
// out the header it would add itself.
std::expected<CurlSlist, std::string> build_header_list(const Request& request) {
    CurlSlist list;
    bool has_content_type = false;
    auto append = [&list](const std::string& line) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr) {
            return false;
        }
        // `grown` already contains the old nodes, so the old pointer is let go without freeing; a
        // plain reset would free nodes still in use. When the append fails, `list` still owns the
        // old nodes.
        static_cast<void>(list.release());
        list.reset(grown);
        return true;
    };
    for (const Header& header : request.headers) {
        // A colon inside a name would move the point where the receiver splits name from value,
        // and a line break would start another header.
        if (header.name.empty() || has_line_break_or_nul(header.name) ||
            header.name.find(':') != std::string::npos) {
            return std::unexpected("invalid header name");
        }
        if (has_line_break_or_nul(header.value)) {
            return std::unexpected(fmt::format("invalid value of header {}", header.name));
        }
        has_content_type = has_content_type || equals_ignoring_case(header.name, "Content-Type");
        // "Name;" is libcurl's way of sending a header with an empty value.
        const std::string line =
            header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        if (!append(line)) {
            return std::unexpected("out of memory");
        }
    }
    // No "Expect: 100-continue" round trip before large uploads; and a body-less POST carries
    // no made-up form content type.
    if (!append("Expect:") ||
        (!has_content_type && !request.body && !request.file && !append("Content-Type:"))) {
        return std::unexpected("out of memory");
    }
    return list;
}

// Builds the form with its one part. The part keeps a pointer to `source` and reads from it during
// the transfer, so `source` must outlive the transfer and stay at the same address.
std::expected<CurlMime, std::string> build_form(CURL* easy, const FilePart& file,
                                                PartSource& source) {
    for (const std::string* text : {&file.field_name, &file.file_name, &file.content_type}) {
        if (has_line_break_or_nul(*text)) {
            return std::unexpected("part name, file name or content type holds a line break");
        }
    }
    CurlMime form(curl_mime_init(easy));
    curl_mimepart* part = form ? curl_mime_addpart(form.get()) : nullptr;
    if (part == nullptr) {
        return std::unexpected("out of memory");
    }
    // All four calls run before the loop looks at their codes; the first failure in this order is
    // the one reported. The null argument is the free callback: the part does not own `source`.
    for (const CURLcode code : {curl_mime_name(part, file.field_name.c_str()),
                                curl_mime_filename(part, file.file_name.c_str()),
                                curl_mime_type(part, file.content_type.c_str()),
                                curl_mime_data_cb(part, static_cast<curl_off_t>(source.data.size()),
                                                  read_part, seek_part, nullptr, &source)}) {
        if (code != CURLE_OK) {
            return std::unexpected(std::string(curl_easy_strerror(code)));
        }
    }
    return form;
}

// Our own reason for stopping wins over the code, since a callback's abort reaches us as a general
// write or abort error.
ErrorKind classify(CURLcode code, const Transfer& transfer) {
    switch (transfer.ended_by) {
        case EndedBy::Cancel:
            return ErrorKind::Cancelled;
        case EndedBy::BodyCap:
        case EndedBy::HeaderCap:
            return ErrorKind::TooLarge;
        case EndedBy::Nothing:
            break;
    }
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return ErrorKind::Timeout;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ErrorKind::Connect;
        default:
            return ErrorKind::Transfer;
    }
}

// libcurl reports the connect time-out, the low-speed limit and the deadline alike; the
// request's own limits tell them apart.
std::string timeout_reason(const Transfer& transfer, std::chrono::steady_clock::duration elapsed) {
    const Request& request = *transfer.request;
    // libcurl reads its clock in whole milliseconds: a deadline it saw pass may look a hair
    // short of it here.
    constexpr std::chrono::milliseconds rounding{5};
    // The deadline is tested first because it can pass in any phase. With a deadline of 120000 ms
    // and 119997 ms elapsed, adding 5 gives 120002, so the deadline is named; otherwise a missing
    // connection points to the connect limit, and what remains is the low-speed limit.
    if (elapsed + rounding >= request.deadline) {
        return fmt::format("no complete reply within {} ms", request.deadline.count());
    }
    if (!transfer.connected) {
        return fmt::format("no connection within {} ms", request.connect_timeout.count());
    }
    return fmt::format("fewer than {} bytes per second moved for {} s",
                       request.low_speed_bytes_per_second, request.low_speed_window.count());
}

std::string describe(CURLcode code, const Transfer& transfer, const char* detail,
                     std::chrono::steady_clock::duration elapsed) {
    std::string reason;
    switch (transfer.ended_by) {
        case EndedBy::Cancel:
            reason = "cancelled";
            break;
        case EndedBy::BodyCap:
            reason = fmt::format("reply body larger than the limit of {} bytes",
                                 transfer.request->max_body_bytes);
            break;
        case EndedBy::HeaderCap:
            reason =
                fmt::format("reply headers larger than the limit of {} bytes", kMaxHeaderBytes);
            break;
        case EndedBy::Nothing:
            // Goes from the most specific reason to the most general: our own time-out wording,
            // the multi handle's failure, the text libcurl left in its error buffer, and last the
            // fixed text for the code.
            reason = code == CURLE_OPERATION_TIMEDOUT    ? timeout_reason(transfer, elapsed)
                     : transfer.multi_failure != nullptr ? transfer.multi_failure
                     : detail[0] != '\0'                 ? detail
                                                         : curl_easy_strerror(code);
            break;
    }
    const char* what =
        transfer.headers_done ? "error reading response body" : "error sending request";
    return fmt::format("{} for url ({}): {}", what, transfer.request->url, reason);
}

}  // namespace

// When a name occurs more than once, the value that arrived first is returned.
std::optional<std::string> Response::header(std::string_view name) const {
    for (const Header& candidate : headers) {
        if (equals_ignoring_case(candidate.name, name)) {
            return candidate.value;
        }
    }
    return std::nullopt;
}

// Runs the whole exchange on the calling thread and blocks until it ends. URL and headers are
// checked before any handle exists, so a refusal there opens no connection.
std::expected<Response, Error> perform(const Request& request) {
    ensure_curl_initialised();
    auto refused = [](ErrorKind kind, std::string message) {
        return std::unexpected(Error{kind, std::move(message)});
    };

    auto url = parse_allowed_url(request.url);
    if (!url) {
        return refused(ErrorKind::Refused, std::move(url.error()));
    }
    auto headers = build_header_list(request);
    if (!headers) {
        return refused(ErrorKind::Refused, std::move(headers.error()));
    }
    // Everything the handle points at is declared before it, so it outlives the handle.
    char detail[CURL_ERROR_SIZE] = {};
    Transfer transfer;
    PartSource source{request.file ? request.file->data : std::span<const std::uint8_t>{}};
    CurlMime form;
    // Locals are destroyed in reverse order, so the easy handle goes before the multi handle, the
    // form and the buffers it refers to.
    CurlMulti multi(curl_multi_init());
    CurlEasy easy(curl_easy_init());
    if (!multi || !easy) {
        return refused(ErrorKind::Transfer, "could not create an HTTP client");
    }
    CURL* const e = easy.get();
    transfer.easy = e;
    transfer.request = &request;
    if (request.file) {
        auto built = build_form(e, *request.file, source);
        if (!built) {
            return refused(ErrorKind::Multipart, std::move(built.error()));
        }
        form = std::move(*built);
    }

    curl_easy_setopt(e, CURLOPT_CURLU, url->get());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A 3xx reply is returned to the caller like any other.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its time-outs, which would affect the whole
    // multi-threaded process.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
    // Zero would make libcurl use its own default connect limit, so the value is raised to at
    // least 1 ms; for the deadline below, zero would mean no limit at all.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, request.connect_timeout.count())));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(request.low_speed_bytes_per_second));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(request.low_speed_window.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, request.deadline.count())));
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    // on_transfer_info is called only while this option is off.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
    // libcurl keeps the pointer without copying the list, so `headers` has to live until the
    // transfer is over.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers->get());
    {
        char* host = nullptr;
        if (curl_url_get(url->get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            const CurlString owned(host);
            // Traffic to this machine never detours through a configured proxy.
            if (is_loopback_host(owned.get())) {
                curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
            }
        }
    }

    // A file takes precedence over `body`. The branches choose how libcurl sends the request, and
    // the method name is adjusted afterwards where needed.
    if (form) {
        curl_easy_setopt(e, CURLOPT_MIMEPOST, form.get());
    } else if (request.body || request.method == "POST") {
        const std::size_t size = request.body ? request.body->size() : 0;
        // The explicit size lets a body containing NUL bytes go out whole, where libcurl would
        // otherwise measure it as a C string. The bytes are not copied, so request.body must stay
        // unchanged during the transfer.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body ? request.body->c_str() : "");
    } else if (request.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
        // Replaces just the method word: a PUT with a body uses the POST set-up above, a DELETE
        // without one the GET set-up.
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    // Declared after both handles, so it is destroyed first and detaches the easy handle while
    // both still exist.
    const CurlMultiMembership member(multi.get(), e);
    if (!member.added()) {
        return refused(ErrorKind::Transfer, "could not create an HTTP client");
    }
    // Taken just before the transfer starts, so that the elapsed time can be compared with
    // libcurl's own limits.
    const auto started = std::chrono::steady_clock::now();
    const CURLcode code = drive(multi.get(), transfer);
    if (code != CURLE_OK) {
        Error error{classify(code, transfer),
                    describe(code, transfer, detail, std::chrono::steady_clock::now() - started)};
        // A status from an informational reply alone is reported as 0, because headers_done is
        // still false then.
        error.status = transfer.headers_done ? transfer.status : 0;
        return std::unexpected(std::move(error));
    }
    // Statuses such as 404 or 500 also arrive here as a Response; an Error means that the exchange
    // itself failed.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

}  // namespace velmora::http
