/*
 * Downloads a file over HTTP into a partial file beside its destination and renames it into place
 * once any requested checks pass. The blocking core makes at most two rounds: it takes the partial
 * file's length as the resume offset, tries the addresses in turn, and passes each request to a
 * lower layer that opens, writes and closes the file. The answer's status decides whether the body
 * is appended, replaces the old bytes or is skipped. Byte count and digest must describe the same
 * bytes as the file, so the callbacks advance them together, piece by piece.
 */
#include "models/file_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "models/model_texts.hpp"
#include "platform/process.hpp"
#include "store/atomic_file.hpp"
#include "util/http_status.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// Gathers the small pieces libcurl hands over into large writes.
class WriteBuffer {
  public:
    // Borrows the descriptor, which fetch_into_file opens and closes. Nothing is flushed on
    // destruction, so held bytes reach the file only if flush runs before the close.
    explicit WriteBuffer(int fd) : fd_(fd) { data_.reserve(kSize); }
    std::expected<void, std::string> add(std::string_view piece) {
        // Held bytes go out first when the new piece does not fit or will bypass the buffer;
        // otherwise the file would get them out of order. With 1,040,000 bytes held, a 16,384-byte
        // piece would make 1,056,384, over the limit of 1,048,576, so the buffer is written and
        // the piece starts a new one.
        if (data_.size() + piece.size() > kSize || piece.size() >= kDirect) {
            if (auto flushed = flush(); !flushed) return flushed;
        }
        // Large pieces (a client with a large receive buffer) go out without a copy.
        if (piece.size() >= kDirect) return write_all(fd_, piece);
        data_.insert(data_.end(), piece.begin(), piece.end());
        return {};
    }
    std::expected<void, std::string> flush() {
        if (data_.empty()) return {};
        auto written = write_all(fd_, std::string_view(data_.data(), data_.size()));
        // Cleared even after a failed write, so the closing flush cannot put the same bytes into
        // the file a second time.
        data_.clear();
        return written;
    }

  private:
    static constexpr std::size_t kSize = 1 << 20;
    static constexpr std::size_t kDirect = 64 << 10;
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
            // Tested before the digit is added, with room left for a 9, so the multiplication
            // below cannot wrap. The last few totals under the 64-bit maximum are turned down as
            // well.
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
    // Both categories carry errno values on POSIX, so these errors read the same as those of the
    // direct open and close calls.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return ec.message();
}

// Appends to the whole name instead of replacing the extension: "model.bin" becomes
// "model.bin.part", in the same directory.
fs::path partial_path(const fs::path& destination) {
    return fs::path(destination.native() + ".part");
}

// Runs one request and turns its end into one result. The handlers record their own reason in
// `failure` before returning false, so that reason wins over whatever the client reports for a
// transfer cut short.
std::expected<FetchDone, FetchFailure> fetch_into_file(const HttpClient& client, const FileFetch& fetch) {
    HttpRequest request;
    request.url = fetch.url;
    if (fetch.range_from > 0)
        request.headers.emplace_back("Range", "bytes=" + std::to_string(fetch.range_from) + "-");

    // Stays -1 unless on_head opens the file, so a rejected, skipped or unanswered request leaves
    // the disk untouched.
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
        // Appending keeps the bytes a resumed body continues from; truncating drops them before a
        // full body is written.
        const int mode = done.use == BodyUse::append ? O_APPEND : O_TRUNC;
        fd = ::open(fetch.file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0644);
        if (fd < 0) return fail(FetchFailure::Kind::open, os_error_text(errno));
        buffer.emplace(fd);
        if (fetch.on_open) fetch.on_open();
        return true;
    };
    handlers.on_data = [&](std::string_view piece) {
        if (fetch.stop.stop_requested()) return fail(FetchFailure::Kind::stopped);
        if (auto added = buffer->add(piece); !added)
            return fail(FetchFailure::Kind::write, std::move(added.error()));
        // By now the piece may still sit in the buffer. That is enough for counting and hashing,
        // because a failed final flush turns the whole fetch into a failure.
        if (fetch.on_chunk) fetch.on_chunk(piece);
        return true;
    };
    handlers.cancelled = [&] { return fetch.stop.stop_requested(); };

    auto sent = client.send_streaming(request, handlers);

    if (fd >= 0) {
        // What arrived stays on disk, also after a stop or a broken transfer: it is the next
        // attempt's resume offset.
        auto flushed = buffer->flush();
        // The close can report a delayed write error, so its result counts like a flush. After a
        // failed flush the descriptor is still closed, but the flush error is kept.
        if (flushed && ::close(fd) != 0) {
            flushed = std::unexpected(os_error_text(errno));
        } else if (!flushed) {
            ::close(fd);
        }
        if (!flushed && !failure)
            failure = FetchFailure{FetchFailure::Kind::flush, done.status, std::move(flushed.error())};
    }
    if (failure) return std::unexpected(std::move(*failure));
    // Looked at before `sent`, because skipping ends the transfer from on_head and a client error
    // caused by that does not matter.
    if (head_seen && done.use == BodyUse::skip) return done;
    if (!sent) {
        // Reached when the stop came while waiting, with no handler running to record it.
        if (fetch.stop.stop_requested())
            return std::unexpected(FetchFailure{FetchFailure::Kind::stopped, 0, {}});
        // The split matters to fetch_resumable_file: it may try another address after `send`, but
        // not after `read`, when the file may already have changed.
        auto kind = head_seen ? FetchFailure::Kind::read : FetchFailure::Kind::send;
        return std::unexpected(FetchFailure{kind, done.status, std::move(sent.error())});
    }
    return done;
}

std::expected<std::uint64_t, std::string>
fetch_resumable_file(const HttpClient& client, const ResumableFile& file, const InstallProgress& progress) {
    namespace t = model_text;
    const fs::path part = partial_path(file.destination);
    const bool check_digest = file.expected_sha256.has_value();
    // A second round only when a finished-looking partial file turns out to be of another size.
    for (int round = 0; round < 2; ++round) {
        // With 600 bytes in the partial file the request asks for "bytes=600-". A 206 appends from
        // there, another 2xx starts the file again, and a 416 naming 600 means it is complete. A
        // 416 naming 500 leads to the second round, where offset 0 sends no range and truncates.
        const std::uint64_t offset = round == 0 ? file_length_or_zero(part) : 0;
        std::uint64_t count = 0;
        bool start_over = false;
        std::optional<std::string> prefix_error;
        Sha256 hash;
        RateWindow window(kFileProgressSeconds);
        auto report = [&](std::optional<std::uint64_t> speed) {
            progress.update_blocking([&](DownloadProgress& r) {
                r.current_file = file.shown;
                r.downloaded_bytes = saturating_add(file.base, count);
                if (speed) r.speed_bps = *speed;
            });
        };

        FileFetch fetch;
        fetch.range_from = offset;
        fetch.file = part;
        fetch.stop = progress.stop;
        fetch.choose = [&](long status, const std::vector<std::pair<std::string, std::string>>& headers) {
            if (status == 206 && offset > 0) {
                count = offset;
                if (check_digest) {
                    // The digest depends on byte order, so the bytes on disk are hashed before any
                    // new piece arrives.
                    if (auto read = hash.update_from_file(part); !read) prefix_error = read.error();
                }
                return prefix_error ? BodyUse::reject : BodyUse::append;
            }
            count = 0;
            if (status >= 200 && status <= 299) return BodyUse::truncate;
            if (status == 416 && offset > 0) {
                // The partial file already holds the whole file, unless the server names
                // another size.
                auto total = unsatisfied_range_total(headers);
                // An answer without a readable total leaves this false, and the partial file goes
                // on to the checks below.
                start_over = total && *total != offset;
                count = offset;
                return BodyUse::skip;
            }
            return BodyUse::reject;
        };
        fetch.on_open = [&] {
            // Restarted here so that waiting for the answer and hashing the old bytes do not lower
            // the first speed.
            window.restart();
            if (file.report_at_open) report(std::nullopt);
        };
        fetch.on_chunk = [&](std::string_view piece) {
            // Counted before the report, so the record includes this piece.
            count = saturating_add(count, piece.size());
            if (check_digest) hash.update(piece);
            if (auto speed = window.add(piece.size())) report(speed);
        };

        // The next address is asked only when this one sends no answer or an error status.
        std::expected<FetchDone, FetchFailure> got = std::unexpected(FetchFailure{});
        for (std::size_t i = 0; i < file.urls.size(); ++i) {
            fetch.url = file.urls[i];
            got = fetch_into_file(client, fetch);
            // Comes before the general error handling, which would otherwise report the rejected
            // 206 as an HTTP error.
            if (prefix_error) return std::unexpected(*prefix_error);
            const bool last = i + 1 == file.urls.size();
            if (got || last || progress.stopped()) break;
            const auto kind = got.error().kind;
            // After these two kinds no body byte was written or hashed, so the offset and digest
            // state still hold for the next address.
            if (kind != FetchFailure::Kind::send && kind != FetchFailure::Kind::status) break;
        }
        if (!got) {
            const FetchFailure& f = got.error();
            switch (f.kind) {
            case FetchFailure::Kind::send:
                return std::unexpected(fill_template(t::kDownloadFailed, {file.label, f.text}));
            case FetchFailure::Kind::status:
                return std::unexpected(fill_template(t::kDownloadHttp, {file.label, status_line(f.status)}));
            case FetchFailure::Kind::read:
                return std::unexpected(fill_template(t::kReadInterrupted, {file.label, f.text}));
            case FetchFailure::Kind::stopped:
                return std::unexpected(std::string(kStoppedText));
            case FetchFailure::Kind::open:
            case FetchFailure::Kind::write:
            case FetchFailure::Kind::flush:
                return std::unexpected(f.text);
            }
        }
        if (start_over) continue;

        // Where the listing publishes a size or digest, a file that does not match (an error page
        // served with 200, say) is not taken.
        std::error_code ec;
        if (file.expected_size) {
            // Measured on the closed file, not taken from `count`. Deleting a mismatch keeps the
            // next attempt from resuming on wrong bytes.
            const std::uint64_t length = file_length_or_zero(part);
            if (length != *file.expected_size) {
                fs::remove(part, ec);
                return std::unexpected(fill_template(
                    t::kSizeMismatch, {std::to_string(*file.expected_size), std::to_string(length)}));
            }
        }
        if (check_digest) {
            // A skipped body never went through on_chunk, so the hash is still empty and the whole
            // file is read here.
            if (got->use == BodyUse::skip) {
                if (auto read = hash.update_from_file(part); !read) return std::unexpected(read.error());
            }
            std::string digest = hash.hex_digest();
            if (digest != *file.expected_sha256) {
                fs::remove(part, ec);
                return std::unexpected(fill_template(t::kDigestMismatch, {*file.expected_sha256, digest}));
            }
        }
        // Both names share a directory, so this is a plain rename that replaces an existing
        // destination. If it fails, the partial file stays.
        fs::rename(part, file.destination, ec);
        if (ec) return std::unexpected(fs_error_text(ec));
        return count;
    }
    return std::unexpected(fill_template(t::kDownloadHttp, {file.label, status_line(416)}));
}

std::expected<void, std::string>
download_file_resumable_blocking(const HttpClient& client, const std::string& url,
                                 const fs::path& destination, const std::string& label, std::uint64_t base,
                                 const InstallProgress& progress) {
    // No expected size or digest is set, so both checks are passed over and the end of the
    // transfer alone decides.
    ResumableFile file;
    file.urls = {url};
    file.destination = destination;
    file.label = label;
    file.shown = label;
    file.base = base;
    auto got = fetch_resumable_file(client, file, progress);
    if (!got) return std::unexpected(std::move(got.error()));
    return {};
}

Awaitable<std::expected<void, std::string>>
download_file_resumable(const HttpClient& client, const std::string& url, const fs::path& destination,
                        const std::string& label, std::uint64_t base, const InstallProgress& progress) {
    // The lambda refers to the caller's arguments from a pool thread, so they must stay alive
    // until the await finishes.
    co_return co_await run_blocking(
        [&] { return download_file_resumable_blocking(client, url, destination, label, base, progress); });
}

} // namespace zarn
