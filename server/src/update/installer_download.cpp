/*
 * Starts the installer download on request and runs it as a detached background job. A request is
 * checked first: its address and file name are settled, then begin_update_download either claims
 * the job or hands back the record of the one already running. The job streams into a part file
 * and renames it onto the final name once the body is complete. Request and job share nothing but
 * the update status, so a failure after the start reaches the client only as an "error" record.
 * Blocking work goes through run_blocking.
 */
#include "update/installer_download.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <system_error>

#include "models/file_download.hpp"
#include "platform/env.hpp"
#include "update/update_sources.hpp"
#include "update/update_status.hpp"
#include "update/update_texts.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// The result tells whether the member is a string at all and points at the untrimmed text; a
// missing or non-string member gives null and leaves `out` empty.
const std::string* trimmed_string(const Json& body, std::string_view key, std::string& out) {
    const std::string* s = as_str(get_member(body, key));
    out = s ? std::string(trim(*s)) : std::string();
    return s;
}

// The body's length when the answer gives it exactly: a Content-Length without a transfer coding.
std::uint64_t announced_length(const std::vector<std::pair<std::string, std::string>>& headers) {
    std::optional<std::uint64_t> length;
    for (const auto& [name, value] : headers) {
        // A transfer coding voids any Content-Length, even one already read, hence the return from
        // inside the loop.
        if (iequals_ascii(name, "transfer-encoding")) return 0;
        // The first valid length wins; a malformed one leaves `length` unset, so a later header
        // may still supply it.
        if (!iequals_ascii(name, "content-length") || length) continue;
        std::string_view v = trim(value);
        std::uint64_t n = 0;
        bool ok = !v.empty();
        for (char c : v) {
            // The bound is tested before the multiplication, so n * 10 + 9 cannot wrap; it turns
            // away a few values just below UINT64_MAX too.
            if (c < '0' || c > '9' || n > UINT64_MAX / 10 - 9) {
                ok = false;
                break;
            }
            n = n * 10 + static_cast<unsigned>(c - '0');
        }
        if (ok) length = n;
    }
    return length.value_or(0);
}

// Stops at 99 because 100 belongs to the "ready" record, after the rename. 512 of 2048 bytes gives
// 25, 2048 of 2048 gives 99, and an unknown total (0) gives 0. The 128-bit product keeps written *
// 100 from overflowing.
std::uint64_t running_percent(std::uint64_t written, std::uint64_t total) {
    if (total == 0) return 0;
    auto p = static_cast<unsigned __int128>(written) * 100 / total;
    return p > 99 ? 99 : static_cast<std::uint64_t>(p);
}

UpdateStatus error_record(const std::string& file_name, std::uint64_t written, std::uint64_t total,
                          std::string text) {
    UpdateStatus r;
    r.status = "error";
    r.filename = file_name;
    r.downloaded_bytes = written;
    r.total_bytes = total;
    r.error = std::move(text);
    return r;
}

// Every handled outcome ends in one final set_update_status, "error" or "ready". The callbacks
// capture the counters by reference, which works because fetch_into_file has returned before those
// locals go away.
void run_download_blocking(const std::string& address, const std::string& file_name, const fs::path& part,
                           const fs::path& final_path) {
    namespace t = update_text;
    const UpdateTuning tuning = update_tuning();
    HttpClientOptions options;
    options.connect_timeout = tuning.download_connect_timeout;
    options.stall_limit = tuning.download_stall_limit;
    options.receive_buffer = kDownloadReceiveBuffer;
    const HttpClient client = default_http_client(build_update_client(options));

    std::uint64_t total = 0, written = 0;
    auto last_report = std::chrono::steady_clock::now();
    FileFetch fetch;
    fetch.url = address;
    fetch.file = part;
    // Only a 2xx answer is accepted, and its headers set `total` before the body is counted; a
    // rejected status leaves both counters at 0.
    fetch.choose = [&](long status, const std::vector<std::pair<std::string, std::string>>& headers) {
        if (status < 200 || status > 299) return BodyUse::reject;
        total = announced_length(headers);
        return BodyUse::truncate;
    };
    // Restarts the reporting interval, so time spent before the file is opened does not count
    // towards the first progress record.
    fetch.on_open = [&] { last_report = std::chrono::steady_clock::now(); };
    fetch.on_chunk = [&](std::string_view piece) {
        // Counted before the interval test, so pieces that trigger no report are still included in
        // the next one and in the final length check.
        written += piece.size();
        const auto now = std::chrono::steady_clock::now();
        if (now - last_report < tuning.progress_interval) return;
        last_report = now;
        UpdateStatus progress;
        progress.status = "downloading";
        progress.filename = file_name;
        progress.file_path = final_path.string();
        progress.downloaded_bytes = written;
        progress.total_bytes = total;
        progress.percent = running_percent(written, total);
        set_update_status(progress);
    };
    auto drop_part = [&] {
        std::error_code ec;
        fs::remove(part, ec);
    };

    auto fetched = fetch_into_file(client, fetch);
    if (!fetched) {
        const FetchFailure& f = fetched.error();
        switch (f.kind) {
        case FetchFailure::Kind::status:
            set_update_status(error_record(
                file_name, 0, 0, fill_template(t::kDownloadStatusFailed, {std::to_string(f.status)})));
            return;
        case FetchFailure::Kind::open:
            // Nothing was written yet, but the headers were read, so the announced total is kept
            // in the record.
            set_update_status(
                error_record(file_name, 0, total, fill_template(t::kDownloadCreateFailed, {f.text})));
            return;
        case FetchFailure::Kind::write:
        case FetchFailure::Kind::flush:
            // What is on disk is not the installer: never leave it to be taken for one.
            drop_part();
            set_update_status(
                error_record(file_name, written, total, fill_template(t::kDownloadWriteFailed, {f.text})));
            return;
        case FetchFailure::Kind::read:
            // A body that broke off leaves a partial file, dropped like one that failed to write.
            drop_part();
            set_update_status(
                error_record(file_name, written, total, fill_template(t::kDownloadBodyFailed, {f.text})));
            return;
        case FetchFailure::Kind::send:
        case FetchFailure::Kind::stopped:
            set_update_status(error_record(file_name, 0, 0, fill_template(t::kDownloadSendFailed, {f.text})));
            return;
        }
    }
    // Catches a body that ended early without a read error: 900 bytes of an announced 1000 is an
    // error. With `total` 0 no length is known, and the end of the body is taken as complete.
    if (total > 0 && written < total) {
        drop_part();
        set_update_status(error_record(file_name, written, total, std::string(t::kDownloadShort)));
        return;
    }
    std::error_code ec;
    fs::remove(final_path, ec);
    // The rename sets `ec` afresh, so a failed removal of the old installer does not count by
    // itself; only the rename decides the outcome.
    fs::rename(part, final_path, ec);
    if (ec) {
        set_update_status(error_record(file_name, written, total,
                                       fill_template(t::kDownloadRenameFailed, {fs_error_text(ec)})));
        return;
    }
    UpdateStatus ready;
    ready.status = "ready";
    ready.filename = file_name;
    ready.file_path = final_path.string();
    ready.downloaded_bytes = written;
    // With no announced length the total becomes the bytes received (0 and 5000 give 5000), so the
    // record agrees with its 100 percent.
    ready.total_bytes = std::max(total, written);
    ready.percent = 100;
    set_update_status(ready);
}

} // namespace

fs::path installer_download_folder() {
    if (auto home = home_dir()) return *home / "Downloads";
    return temp_folder();
}

Awaitable<void> run_installer_download_job(std::string address, std::string file_name, fs::path part,
                                           fs::path final_path) {
    // The parameters are taken by value because the job outlives the request that spawned it. They
    // live in the coroutine frame across the await, which keeps the lambda's references valid.
    co_await run_blocking([&] { run_download_blocking(address, file_name, part, final_path); });
}

// All refusals come before begin_update_download, so a bad request leaves the status record
// untouched.
Awaitable<Reply> start_installer_download(const Json& body) {
    namespace t = update_text;
    std::string url, given_name;
    trimmed_string(body, "url", url);
    trimmed_string(body, "filename", given_name);
    if (!url.starts_with(t::kHttpsScheme) && !url.starts_with(t::kHttpScheme))
        co_return error_reply_str(400, t::kInvalidDownloadUrl);

    std::string file_name = given_name.empty() ? url.substr(url.rfind('/') + 1) : given_name;
    // Separators become dashes so the name stays a single path component: "a/b.sh" turns into
    // "a-b.sh".
    for (char& c : file_name)
        if (c == '/' || c == ':' || c == '\\') c = '-';
    // A name that is no file of the folder (nothing, the folder itself or its parent, a NUL that
    // would cut the path short) can only fail or land elsewhere: refused at once.
    if (file_name.empty() || file_name == "." || file_name == ".." ||
        file_name.find('\0') != std::string::npos)
        co_return error_reply_str(400, t::kInvalidDownloadUrl);

    std::string address = url;
    // A release address is swapped for the mirror's, built from the cleaned file name rather than
    // from the address.
    if (url.find(release_download_path()) != std::string::npos) address = installer_mirror_url(file_name);

    const fs::path folder = installer_download_folder();
    co_await run_blocking([&] {
        std::error_code ec;
        fs::create_directories(folder, ec); // a failure shows when the job cannot create its file
    });
    fs::path final_path = folder / file_name;
    fs::path part = folder / fill_template(t::kPartName, {file_name});

    UpdateStatus accepted;
    accepted.status = "downloading";
    accepted.filename = file_name;
    accepted.file_path = final_path.string();
    // Must precede the spawn: a returned record means another job is running, and starting a
    // second would have two jobs reporting into one status.
    if (auto running = begin_update_download(accepted)) co_return json_reply(running->to_json());

    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(
        executor,
        run_installer_download_job(std::move(address), file_name, std::move(part), std::move(final_path)),
        boost::asio::detached);
    // Reads the record again instead of returning `accepted`, so the reply shows what is stored at
    // this moment.
    co_return json_reply(get_update_status().to_json());
}

} // namespace zarn
