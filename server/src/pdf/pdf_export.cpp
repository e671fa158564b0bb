#include "pdf/pdf_export.hpp"

#include <signal.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "pdf/pdf_texts.hpp"
#include "platform/browser.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

namespace pt = pdf_text;

constexpr double kLongestTimeLimitSecs = 24.0 * 60 * 60;

// "file://" and the path. Octets that would end or change the address of an odd temporary
// folder ("#", "?", "%", spaces, non-ASCII) are escaped; an ordinary path stays as it is.
std::string file_address(const fs::path& path) {
    return "file://" + percent_encode(path.native(), "/-_.~");
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// The temporary files of one print; all of them are gone when it goes out of scope.
struct PrintFiles {
    fs::path page;
    fs::path pdf;
    fs::path profile;

    PrintFiles() {
        std::error_code ec;
        fs::path dir = fs::temp_directory_path(ec);
        if (ec) dir = "/tmp";
        const std::string id = uuid_v4_simple();
        page = dir / fill_template(pt::kTempHtmlName, {id});
        pdf = dir / fill_template(pt::kTempPdfName, {id});
        profile = dir / fill_template("zarn-pdf-{}-profile", {id});
    }
    PrintFiles(const PrintFiles&) = delete;
    PrintFiles& operator=(const PrintFiles&) = delete;
    ~PrintFiles() {
        remove_quietly(page);
        remove_quietly(pdf);
        std::error_code ec;
        fs::remove_all(profile, ec);
    }
};

std::vector<std::string> browser_arguments(const PrintFiles& files) {
    std::vector<std::string> args(pt::kBrowserFlags.begin(), pt::kBrowserFlags.end());
    args.push_back(fill_template(pt::kPrintToPdfFlag, {files.pdf.native()}));
    // Linux only: Chromium does not start as root without it, and a profile of its own keeps
    // parallel prints from handing their page to one another's browser.
    if (running_as_root()) args.emplace_back("--no-sandbox");
    args.push_back("--user-data-dir=" + files.profile.native());
    args.push_back(file_address(files.page));
    return args;
}

std::string seconds_text(std::chrono::milliseconds limit) {
    return fmt::format("{}", static_cast<double>(limit.count()) / 1000.0);
}

} // namespace

std::chrono::milliseconds pdf_time_limit() {
    const auto secs = env_positive_seconds("ZARN_PDF_TIMEOUT_SECS");
    if (!secs) return kDefaultPdfTimeLimit;
    const double ms = std::ceil(std::min(*secs, kLongestTimeLimitSecs) * 1000.0);
    return std::chrono::milliseconds(static_cast<long long>(ms));
}

std::string pdf_file_name(const Json* filename) {
    const std::string* given = as_str(filename);
    std::string name(trim(given ? std::string_view(*given) : pt::kDefaultFileName));
    for (char& c : name) {
        if (std::string_view("/\\*:?\"<>|").find(c) != std::string_view::npos) c = '_';
    }
    if (name.empty()) name = pt::kDefaultFileName;
    if (!to_lower_ascii(name).ends_with(".pdf")) name += ".pdf";
    return name;
}

std::string percent_encode_name(std::string_view name) {
    return percent_encode(name);
}

std::string page_with_base(std::string_view html, std::string_view base) {
    const auto head = html.find(pt::kHeadTag);
    if (base.empty() || html.find(pt::kBaseTagMarker) != std::string_view::npos ||
        head == std::string_view::npos)
        return std::string(html);
    const std::size_t at = head + pt::kHeadTag.size();
    std::string out(html.substr(0, at));
    out += fill_template(pt::kBaseTag, {base});
    out += html.substr(at);
    return out;
}

std::expected<std::string, std::string> export_pdf_blocking(std::string_view html, std::string_view base,
                                                            std::chrono::milliseconds time_limit) {
    PrintFiles files;
    std::optional<fs::path> browser = find_browser();
    if (!browser) return std::unexpected(std::string(pt::kNoBrowser));

    if (auto written = write_file(files.page, page_with_base(html, base)); !written)
        return std::unexpected(fill_template(pt::kWriteHtmlFailed, {written.error()}));

    SpawnOptions options;
    options.program = *browser;
    options.args = browser_arguments(files);
    options.stdin_mode = Stdio::null;
    options.stdout_mode = Stdio::pipe;
    options.stderr_mode = Stdio::pipe;
    options.group = ProcessGroup::own_group; // a hung browser is ended with its helpers
    auto spawned = spawn_process(options);
    if (!spawned) return std::unexpected(fill_template(pt::kStartFailed, {spawned.error()}));
    ChildProcess child = std::move(*spawned);
    StreamOutput streams = drain_process_streams(child, {}, time_limit, true);
    // Helpers the browser left behind must not write into the profile folder while it is
    // removed; the child is not reaped yet, so its group id cannot name anyone else.
    child.wait_exited();
    child.kill_process_group(SIGKILL);
    const ExitStatus status = child.wait();
    remove_quietly(files.page);

    if (streams.timed_out) return std::unexpected(fill_template(kPdfTimedOut, {seconds_text(time_limit)}));
    if (!status.success()) {
        const std::string err = to_valid_utf8(streams.stderr_text);
        return std::unexpected(fill_template(pt::kRenderFailed, {trim(err)}));
    }
    auto pdf = read_file(files.pdf);
    if (!pdf) return std::unexpected(fill_template(pt::kReadPdfFailed, {pdf.error()}));
    if (!pdf->starts_with(pt::kPdfMagic)) return std::unexpected(std::string(pt::kBadPdfHeader));
    return std::move(*pdf);
}

} // namespace zarn
