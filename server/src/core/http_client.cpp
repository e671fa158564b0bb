/*
 * Runs each outgoing HTTP request on a fresh libcurl easy handle, driven by a multi handle of its
 * own. perform sets the handle up from the client's options and the request, run_transfer pumps
 * it, and the callbacks fill the Transfer record that perform reads afterwards to choose between a
 * response and an error text. send and send_streaming both go through perform; only the latter
 * passes handlers, which decides where the body bytes go. The multi handles in flight sit in one
 * process-wide set, so that a shutdown on another thread can wake them.
 */
#include "core/http_client.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>

#include <curl/curl.h>

#include "util/text.hpp"

namespace zarn {

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (iequals_ascii(k, name)) return std::string_view(v);
    }
    return std::nullopt;
}

namespace {

bool curl_ready() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

// The transfers in flight, each on its own multi handle so that the shutdown can wake its wait.
struct TransfersInFlight {
    std::mutex mutex;
    std::set<CURLM*> waiting; // under `mutex`; a handle leaves before it is cleaned up
    std::atomic<bool> stopped{false};
};

TransfersInFlight& transfers_in_flight() {
    // Never destroyed: pool threads may still finish a transfer while the process exits.
    static auto* transfers = new TransfersInFlight;
    return *transfers;
}

constexpr std::string_view kShutdownText = "the server is shutting down";

enum class Outcome { done, cut_by_shutdown };

// Runs the transfer of `easy` on `multi` to its end, as curl_easy_perform would, except that
// the process's shutdown ends the wait at once.
Outcome run_transfer(CURLM* multi, CURL* easy, CURLcode& rc) {
    auto& transfers = transfers_in_flight();
    rc = CURLE_FAILED_INIT;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) return Outcome::done;
    for (;;) {
        // Checked before each round, so a wake-up leads straight out. One sent between this check
        // and the poll is not lost: libcurl then makes the next poll return at once.
        if (transfers.stopped.load()) return Outcome::cut_by_shutdown;
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        // Nothing running means finished, not succeeded: the real result, such as a failed
        // connect, comes from this handle's DONE message.
        if (running == 0) {
            rc = CURLE_OK;
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) rc = message->data.result;
            }
            break;
        }
        // libcurl shortens the wait to its own next time-out; the second is only the longest.
        if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    }
    return Outcome::done;
}

struct Transfer {
    const HttpStreamHandlers* handlers = nullptr;
    HttpResponse* response = nullptr;
    bool head_delivered = false;
    bool aborted_by_caller = false;
    bool in_headers = true;
    // The stall watch: when a byte last moved either way (header lines count).
    std::optional<std::chrono::milliseconds> stall_limit{};
    // Starts when the record is made, so name lookup and connecting count against the stall limit
    // too.
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    curl_off_t moved = 0;
    bool stalled = false;
};

// Header lines arrive one by one; a new status line starts a new response (redirects,
// 100 Continue), so only the last response's headers are kept.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->last_activity = std::chrono::steady_clock::now();
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t->response->headers.clear();
        t->in_headers = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        // Cut at the first colon, so "X-Time: 10:30" gives the name X-Time and the value 10:30.
        // The blank line that ends the headers has no colon and is skipped.
        t->response->headers.emplace_back(std::string(line.substr(0, colon)),
                                          std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

// Fills in the status and offers the head to the caller, once. on_body calls it ahead of the first
// piece; perform calls it after a successful transfer, for replies that had no body.
bool deliver_head(Transfer* t, CURL* easy) {
    if (t->head_delivered) return true;
    t->head_delivered = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &t->response->status);
    if (t->handlers && t->handlers->on_head &&
        !t->handlers->on_head(t->response->status, t->response->headers)) {
        t->aborted_by_caller = true;
        return false;
    }
    return true;
}

struct EasyContext {
    CURL* easy;
    Transfer* transfer;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* ctx = static_cast<EasyContext*>(user);
    auto* t = ctx->transfer;
    size_t n = size * count;
    // Taking fewer bytes than were given makes libcurl abort the transfer; aborted_by_caller later
    // lets perform report that as cancelled rather than as a write error.
    if (!deliver_head(t, ctx->easy)) return 0;
    if (t->handlers) {
        if (t->handlers->on_data && !t->handlers->on_data(std::string_view(data, n))) {
            t->aborted_by_caller = true;
            return 0;
        }
    } else {
        t->response->body.append(data, n);
    }
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* t = static_cast<Transfer*>(user);
    if (t->handlers && t->handlers->cancelled && t->handlers->cancelled()) {
        t->aborted_by_caller = true;
        return 1;
    }
    // A changed byte total counts as movement, even a drop when a redirect restarts the counters.
    // With a limit of 30000 ms and the total stuck at 5000 bytes, the first call 30 s or more
    // after the last activity returns 1, which aborts the transfer.
    if (t->stall_limit) {
        const auto now = std::chrono::steady_clock::now();
        if (down + up != t->moved) {
            t->moved = down + up;
            t->last_activity = now;
        } else if (now - t->last_activity >= *t->stall_limit) {
            t->stalled = true;
            return 1;
        }
    }
    return 0;
}

std::expected<HttpResponse, std::string> perform(const HttpClientOptions& o, const HttpRequest& req,
                                                 const HttpStreamHandlers* handlers) {
    auto fail = [&](std::string_view why) {
        return std::unexpected("error sending request for url (" + req.url + "): " + std::string(why));
    };
    if (!curl_ready()) return fail("the HTTP library could not be initialised");
    CURL* easy = curl_easy_init();
    if (!easy) return fail("the HTTP library could not be initialised");

    // libcurl keeps plain pointers to these records, the header list and the request's body, so
    // they must last until the transfer is over. A return added between here and the clean-up
    // below would leak the handle and the list.
    HttpResponse response;
    Transfer transfer{handlers, &response};
    EasyContext ctx{easy, &transfer};
    char error_buffer[CURL_ERROR_SIZE] = {0};
    curl_slist* header_list = nullptr;
    bool has_accept = false;
    for (const auto& [k, v] : req.headers) {
        header_list = curl_slist_append(header_list, (k + ": " + v).c_str());
        if (iequals_ascii(k, "accept")) has_accept = true;
    }
    if (!has_accept) header_list = curl_slist_append(header_list, "Accept: */*");
    // Without this, libcurl waits up to a second for "100 Continue" before larger bodies.
    header_list = curl_slist_append(header_list, "Expect:");

    curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ctx);
    // The progress callback runs only when this is 0; cancellation and the stall watch both depend
    // on it.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    if (o.timeout) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout->count()));
    if (o.connect_timeout)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout->count()));
    if (!o.use_system_proxy) {
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    }
    if (o.max_redirects > 0) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(o.max_redirects));
    }
    std::string capital_proxy;
    // libcurl reads the lower-case http_proxy by itself, so the capitals count only when that one
    // is absent; set but empty, it still counts as present. The choice is made from the first URL
    // and stays for redirects.
    if (o.use_system_proxy && o.upper_case_http_proxy && starts_with_ascii_ci(req.url, "http://") &&
        !std::getenv("http_proxy")) {
        if (const char* p = std::getenv("HTTP_PROXY"); p && *p) {
            capital_proxy = p;
            curl_easy_setopt(easy, CURLOPT_PROXY, capital_proxy.c_str());
        }
    }
    if (o.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, o.ca_file->c_str());
    if (o.https_only) {
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    transfer.stall_limit = o.stall_limit;
    if (o.user_agent) curl_easy_setopt(easy, CURLOPT_USERAGENT, o.user_agent->c_str());
    if (o.receive_buffer) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, *o.receive_buffer);

    if (req.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (req.method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        }
        // An empty POST or PUT still declares a body of length 0; without POSTFIELDS, a POST would
        // make libcurl ask its read callback for the body. A DELETE with no body skips this and
        // goes out as the bare method. libcurl does not copy these bytes.
        if (!req.body.empty() || req.method != "DELETE") {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        }
    }

    CURLcode rc = CURLE_FAILED_INIT;
    Outcome outcome = Outcome::done;
    if (CURLM* multi = curl_multi_init()) {
        auto& transfers = transfers_in_flight();
        bool admitted = false;
        {
            // Under the lock: a transfer is either refused here or woken by the stop.
            std::lock_guard lock(transfers.mutex);
            admitted = !transfers.stopped.load();
            if (admitted) transfers.waiting.insert(multi);
        }
        if (admitted) {
            outcome = run_transfer(multi, easy, rc);
            // Leaving the set under the lock, ahead of curl_multi_cleanup, keeps
            // stop_outgoing_transfers from waking a freed handle.
            std::lock_guard lock(transfers.mutex);
            transfers.waiting.erase(multi);
        } else {
            outcome = Outcome::cut_by_shutdown;
        }
        curl_multi_remove_handle(multi, easy);
        curl_multi_cleanup(multi);
    }
    // A reply without a body, such as a 204 or the answer to HEAD, never reached on_body, so its
    // head is delivered here. If on_head declines it, the request still ends as cancelled.
    if (outcome == Outcome::done && rc == CURLE_OK) deliver_head(&transfer, easy);
    curl_slist_free_all(header_list);
    curl_easy_cleanup(easy);
    // The causes recorded by this code are tested ahead of rc, because for a callback's abort
    // libcurl would offer only its own generic error.
    if (outcome == Outcome::cut_by_shutdown) {
        abandon_awaiting_coroutine();
        return fail(kShutdownText);
    }
    if (transfer.aborted_by_caller) return fail("cancelled");
    if (transfer.stalled)
        return fail("Operation too slow: no data for " + std::to_string(transfer.stall_limit->count()) +
                    " ms");
    if (rc != CURLE_OK) return fail(error_buffer[0] ? error_buffer : curl_easy_strerror(rc));
    return response;
}

} // namespace

std::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& request) const {
    return perform(options_, request, nullptr);
}

std::expected<HttpResponse, std::string>
HttpClient::send_streaming(const HttpRequest& request, const HttpStreamHandlers& handlers) const {
    return perform(options_, request, &handlers);
}

void stop_outgoing_transfers() {
    auto& transfers = transfers_in_flight();
    std::lock_guard lock(transfers.mutex);
    // Set before the wake-ups: a woken transfer goes straight to this flag, and would return to
    // waiting if it were still false.
    transfers.stopped.store(true);
    for (CURLM* multi : transfers.waiting) curl_multi_wakeup(multi);
}

Awaitable<std::expected<HttpResponse, std::string>> HttpClient::async_send(HttpRequest request) const {
    // The request is the coroutine's own parameter, so capturing it by reference holds while the
    // pool thread works; the client itself must stay alive until the await ends.
    co_return co_await run_blocking([&] { return send(request); });
}

HttpClientBuild build_client(const HttpClientOptions& options) {
    if (!curl_ready()) return std::unexpected(std::string("the HTTP library could not be initialised"));
    if (options.user_agent && options.user_agent->find_first_of("\r\n") != std::string::npos) {
        return std::unexpected(std::string("invalid user agent"));
    }
    if (options.max_redirects < 0) return std::unexpected(std::string("invalid redirect limit"));
    return HttpClient(options);
}

HttpClient build_http_client(std::uint64_t timeout_seconds) {
    HttpClientOptions o;
    // The clamp keeps the conversion to milliseconds within 64 bits: 2^40 s is about 1.1e15 ms,
    // while a larger count could overflow or turn negative. 180 becomes 180000 ms; 0 becomes 0 ms,
    // which libcurl takes as no limit.
    o.timeout =
        std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(timeout_seconds, 1ULL << 40)));
    o.use_system_proxy = false;
    o.max_redirects = 0;
    // With these settings build_client refuses only when libcurl failed to initialise, and that
    // result is remembered, so requests on the fallback client fail in perform as well.
    return default_http_client(build_client(o));
}

HttpClient default_http_client(HttpClientBuild build) {
    if (build) return std::move(*build);
    return HttpClient(HttpClientOptions{});
}

std::expected<HttpClient, std::string> client_error_text(HttpClientBuild build) {
    if (build) return std::move(*build);
    return std::unexpected(std::move(build.error()));
}

} // namespace zarn
