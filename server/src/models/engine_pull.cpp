/*
 * Has the engine download a model by itself and turns its streamed reply into progress writes.
 * pull_through_engine moves the work to the blocking pool, where pull_blocking sends the request
 * and feeds each chunk to PullLines, which cuts lines and updates the record. The handlers share
 * the locals of pull_blocking by reference and record what happened; the result is decided from
 * those locals once the transfer has returned.
 */
#include "models/engine_pull.hpp"

#include <chrono>
#include <optional>

#include "core/http_client.hpp"
#include "models/model_texts.hpp"
#include "ollama/engine_http.hpp"
#include "util/http_status.hpp"
#include "util/text.hpp"

namespace zarn {

namespace t = model_text;

namespace {

// Reads the NDJSON lines of the pull as they come; an unfinished last line is dropped.
class PullLines {
  public:
    explicit PullLines(const InstallProgress& progress)
        : progress_(progress), mark_(std::chrono::steady_clock::now()) {}

    // False once a line carried an error.
    bool feed(std::string_view chunk) {
        // Lines are cut from the raw bytes and decoded whole: a character split across two
        // chunks stays one character (a line feed is never part of a longer sequence).
        buffer_.append(chunk);
        std::size_t newline;
        // One chunk may hold several lines or only part of one. After {"status":"a"} with its line
        // feed and then {"sta, the first line is taken and the five characters after it stay in
        // the buffer for the next chunk.
        while ((newline = buffer_.find('\n')) != std::string::npos) {
            std::string line(trim(to_valid_utf8(std::string_view(buffer_).substr(0, newline))));
            buffer_.erase(0, newline + 1);
            if (!take(line)) return false;
        }
        return true;
    }
    const std::optional<std::string>& error() const { return error_; }
    // The speed is measured from the moment the answer arrived.
    void answered() { mark_ = std::chrono::steady_clock::now(); }

  private:
    // Blank lines and lines that are not JSON are passed over without ending the pull. JSON that
    // is not an object counts as an empty object, so it still clears current_file.
    bool take(const std::string& line) {
        if (line.empty()) return true;
        auto parsed = parse_json(line);
        if (!parsed) return true;
        const Json value = parsed->is_object() ? *parsed : Json::object();
        // The text is kept for pull_blocking, and the false travels through feed to on_data.
        if (const std::string* e = as_str(get_member(value, "error"))) {
            error_ = *e;
            return false;
        }
        const std::string* status = as_str(get_member(value, "status"));
        const std::uint64_t completed = as_u64(get_member(value, "completed")).value_or(0);
        const std::uint64_t total = as_u64(get_member(value, "total")).value_or(0);
        std::uint64_t speed = 0;
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(now - mark_).count();
        // A speed needs at least half a second of data: 3,000,000 more bytes after 0.5 s give
        // 6,000,000 per second. A count below the last one is left out, because the unsigned
        // subtraction would wrap.
        if (elapsed >= 0.5 && completed >= last_count_) {
            speed = bytes_per_second(completed - last_count_, elapsed);
            mark_ = now;
            last_count_ = completed;
        }
        progress_.update_blocking([&](DownloadProgress& r) {
            r.current_file = status ? *status : std::string();
            // A line without a total, or with total 0, leaves the byte counts as they were.
            if (total != 0) {
                r.total_bytes = total;
                r.downloaded_bytes = completed;
            }
            // Zero means that this line closed no measuring window, or that nothing arrived in it;
            // the last rate then stays.
            if (speed != 0) r.speed_bps = speed;
        });
        return true;
    }

    // Held by reference, so the InstallProgress must outlive this object.
    const InstallProgress& progress_;
    std::string buffer_;
    std::chrono::steady_clock::time_point mark_;
    std::uint64_t last_count_ = 0;
    std::optional<std::string> error_;
};

std::expected<void, std::string> pull_blocking(const std::string& model, const InstallProgress& progress,
                                               std::uint16_t port) {
    HttpClientOptions options;
    // The engine is addressed by its port alone, so the system's proxy is kept out of the way.
    options.use_system_proxy = false;
    auto client = client_error_text(build_client(options));
    if (!client) return std::unexpected(client.error());
    HttpRequest request;
    request.method = "POST";
    request.url = engine_url(port, "/api/pull");
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = dump_json(Json{{"name", model}, {"stream", true}});

    PullLines lines(progress);
    long status = 0;
    bool head_seen = false;
    HttpStreamHandlers handlers;
    // head_seen later separates an engine that never answered from a transfer that broke after its
    // head.
    handlers.on_head = [&](long code, const auto&) {
        head_seen = true;
        status = code;
        lines.answered();
        return code >= 200 && code <= 299;
    };
    // The stop is tested before the chunk is fed, so data arriving after a stop no longer reaches
    // the record.
    handlers.on_data = [&](std::string_view chunk) { return !progress.stopped() && lines.feed(chunk); };
    handlers.cancelled = [&] { return progress.stopped(); };
    auto sent = client->send_streaming(request, handlers);
    // The order matters: a stop or an error line makes on_data return false, so a failure in sent
    // may only reflect that refusal. The more exact reasons are therefore tested first, and the
    // client's own text comes last.
    if (progress.stopped()) return std::unexpected(std::string("stopped"));
    if (lines.error()) return std::unexpected(*lines.error());
    if (head_seen && (status < 200 || status > 299))
        return std::unexpected(fill_template(t::kPullHttp, {status_line(status)}));
    if (!sent) {
        if (!head_seen)
            return std::unexpected(fill_template(t::kPullNoConnection, {std::to_string(port), sent.error()}));
        return std::unexpected(sent.error());
    }
    return {};
}

} // namespace

Awaitable<std::expected<void, std::string>>
pull_through_engine(const std::string& model, const InstallProgress& progress, std::uint16_t port) {
    // Capturing by reference works because the coroutine stays suspended here until the pool is
    // done; the caller must keep model and progress alive that long.
    co_return co_await run_blocking([&] { return pull_blocking(model, progress, port); });
}

} // namespace zarn
