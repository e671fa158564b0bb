#include "models/file_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "models/model_texts.hpp"
#include "platform/process.hpp"
#include "util/http_status.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// Gathers the small pieces libcurl hands over into large writes.
class WriteBuffer {
  public:
    explicit WriteBuffer(int fd) : fd_(fd) { data_.reserve(kSize); }
    // 0 on success, else the errno of the failed write.
    int add(std::string_view piece) {
        if (data_.size() + piece.size() > kSize || piece.size() >= kDirect) {
            if (int err = flush()) return err;
        }
        // Large pieces (a client with a large receive buffer) go out without a copy.
        if (piece.size() >= kDirect) return write_all(piece);
        data_.insert(data_.end(), piece.begin(), piece.end());
        return 0;
    }
    int flush() {
        if (data_.empty()) return 0;
        int err = write_all(std::string_view(data_.data(), data_.size()));
        data_.clear();
        return err;
    }

  private:
    static constexpr std::size_t kSize = 1 << 20;
    static constexpr std::size_t kDirect = 64 << 10;
    int write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return 0;
    }
    int fd_;
    std::vector<char> data_;
};

// The total of "Content-Range: bytes */TOTAL" (the form of a 416 answer).
std::optional<std::uint64_t>
unsatisfied_range_total(const std::vector<std::pair<std::string, std::string>>& headers) {
    for (const auto& [name, value] : headers) {
        if (!iequals_ascii(name, "content-range")) continue;
        std::string_view v = trim(value);
        if (!v.starts_with("bytes */")) return std::nullopt;
        v.remove_prefix(8);
        if (v.empty()) return std::nullopt;
        std::uint64_t total = 0;
        for (char c : v) {
            if (c < '0' || c > '9' || total > UINT64_MAX / 10 - 9) return std::nullopt;
            total = total * 10 + static_cast<unsigned>(c - '0');
        }
        return total;
    }
    return std::nullopt;
}

} // namespace

std::uint64_t file_length_or_zero(const fs::path& p) {
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::string fs_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return ec.message();
}

fs::path partial_path(const fs::path& destination) {
    return fs::path(destination.native() + ".part");
}

std::expected<FetchDone, FetchFailure> fetch_into_file(const HttpClient& client, const FileFetch& fetch) {
    HttpRequest request;
    request.url = fetch.url;
    if (fetch.range_from > 0)
        request.headers.emplace_back("Range", "bytes=" + std::to_string(fetch.range_from) + "-");

    int fd = -1;
    std::optional<WriteBuffer> buffer;
    bool head_seen = false;
    std::optional<FetchFailure> failure;
    FetchDone done;
    auto fail = [&](FetchFailure::Kind kind, std::string text = {}) {
        failure = FetchFailure{kind, done.status, std::move(text)};
        return false;
    };

    HttpStreamHandlers handlers;
    handlers.on_head = [&](long status, const std::vector<std::pair<std::string, std::string>>& headers) {
        head_seen = true;
        done.status = status;
        if (fetch.stop.stop_requested()) return fail(FetchFailure::Kind::stopped);
        done.use = fetch.choose(status, headers);
        if (done.use == BodyUse::reject) return fail(FetchFailure::Kind::status);
        if (done.use == BodyUse::skip) return false;
        const int mode = done.use == BodyUse::append ? O_APPEND : O_TRUNC;
        fd = ::open(fetch.file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0644);
        if (fd < 0) return fail(FetchFailure::Kind::open, os_error_text(errno));
        buffer.emplace(fd);
        if (fetch.on_open) fetch.on_open();
        return true;
    };
    handlers.on_data = [&](std::string_view piece) {
        if (fetch.stop.stop_requested()) return fail(FetchFailure::Kind::stopped);
        if (int err = buffer->add(piece)) return fail(FetchFailure::Kind::write, os_error_text(err));
        if (fetch.on_chunk) fetch.on_chunk(piece.size());
        return true;
    };
    handlers.cancelled = [&] { return fetch.stop.stop_requested(); };

    auto sent = client.send_streaming(request, handlers);

    if (fd >= 0) {
        // What arrived stays on disk, also after a stop or a broken transfer: it is the next
        // attempt's resume offset.
        int err = buffer->flush();
        if (::close(fd) != 0 && err == 0) err = errno;
        if (err != 0 && !failure)
            failure = FetchFailure{FetchFailure::Kind::write, done.status, os_error_text(err)};
    }
    if (failure) return std::unexpected(std::move(*failure));
    if (head_seen && done.use == BodyUse::skip) return done;
    if (!sent) {
        if (fetch.stop.stop_requested())
            return std::unexpected(FetchFailure{FetchFailure::Kind::stopped, 0, {}});
        auto kind = head_seen ? FetchFailure::Kind::read : FetchFailure::Kind::send;
        return std::unexpected(FetchFailure{kind, done.status, std::move(sent.error())});
    }
    return done;
}

std::expected<void, std::string>
download_file_resumable_blocking(const HttpClient& client, const std::string& url,
                                 const fs::path& destination, const std::string& label, std::uint64_t base,
                                 const InstallProgress& progress) {
    namespace t = model_text;
    const fs::path part = partial_path(destination);
    // A second round only when a finished-looking partial file turns out to be of another size.
    for (int round = 0; round < 2; ++round) {
        const std::uint64_t offset = round == 0 ? file_length_or_zero(part) : 0;
        std::uint64_t count = 0;
        bool start_over = false;
        RateWindow window(kFileProgressSeconds);

        FileFetch fetch;
        fetch.url = url;
        fetch.range_from = offset;
        fetch.file = part;
        fetch.stop = progress.stop;
        fetch.choose = [&](long status, const std::vector<std::pair<std::string, std::string>>& headers) {
            if (status == 206 && offset > 0) {
                count = offset;
                return BodyUse::append;
            }
            if (status >= 200 && status <= 299) return BodyUse::truncate;
            if (status == 416 && offset > 0) {
                // The partial file already holds the whole file, unless the server names
                // another size.
                auto total = unsatisfied_range_total(headers);
                start_over = total && *total != offset;
                return BodyUse::skip;
            }
            return BodyUse::reject;
        };
        fetch.on_open = [&] {
            window.restart();
            progress.update_blocking([&](DownloadProgress& r) {
                r.current_file = label;
                r.downloaded_bytes = saturating_add(base, count);
            });
        };
        fetch.on_chunk = [&](std::uint64_t n) {
            count = saturating_add(count, n);
            if (auto speed = window.add(n)) {
                progress.update_blocking([&](DownloadProgress& r) {
                    r.current_file = label;
                    r.downloaded_bytes = saturating_add(base, count);
                    r.speed_bps = *speed;
                });
            }
        };

        auto got = fetch_into_file(client, fetch);
        if (!got) {
            const FetchFailure& f = got.error();
            switch (f.kind) {
            case FetchFailure::Kind::send:
                return std::unexpected(fill_template(t::kDownloadFailed, {label, f.text}));
            case FetchFailure::Kind::status:
                return std::unexpected(fill_template(t::kDownloadHttp, {label, status_line(f.status)}));
            case FetchFailure::Kind::read:
                return std::unexpected(fill_template(t::kReadInterrupted, {label, f.text}));
            case FetchFailure::Kind::stopped:
                return std::unexpected(std::string("stopped"));
            case FetchFailure::Kind::open:
            case FetchFailure::Kind::write:
                return std::unexpected(f.text);
            }
        }
        if (start_over) continue;
        std::error_code ec;
        fs::rename(part, destination, ec);
        if (ec) return std::unexpected(fs_error_text(ec));
        return {};
    }
    return std::unexpected(fill_template(t::kDownloadHttp, {label, status_line(416)}));
}

Awaitable<std::expected<void, std::string>>
download_file_resumable(const HttpClient& client, const std::string& url, const fs::path& destination,
                        const std::string& label, std::uint64_t base, const InstallProgress& progress) {
    co_return co_await run_blocking(
        [&] { return download_file_resumable_blocking(client, url, destination, label, base, progress); });
}

} // namespace zarn
