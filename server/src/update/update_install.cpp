/*
 * Handles an install request in one blocking pass that either reveals the installer's folder or
 * launches the update. The path comes from the request or, failing that, from the update status,
 * and must name a readable regular file. For a launch the signature is checked first, then the
 * script is written and started, so a rejected installer leaves no new script behind. Each failing
 * step returns its own error reply and stops the sequence.
 */
#include "update/update_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "store/atomic_file.hpp"
#include "update/installer_signature.hpp"
#include "update/update_script.hpp"
#include "update/update_sources.hpp"
#include "update/update_status.hpp"
#include "update/update_texts.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSignatureFailed = "安装包签名校验失败：{}";

// An existing, readable regular file (a NUL would make the system see another path).
bool usable_installer(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Opening the file is the actual test of read permission; stat alone succeeds on files this
    // process may not read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The script under its fixed name in the shared temporary folder: an older one of ours is
// replaced, but nothing planted there (a link, another user's file) is written through.
std::expected<void, std::string> write_script(const fs::path& file, const std::string& text) {
    ::unlink(file.c_str());
    // O_EXCL makes the open fail if the name still exists after the unlink or was created again in
    // between. Mode 0700 keeps the script to its owner.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    auto written = write_all(fd, text);
    // A delayed write error can surface at close, so it counts as a failure, but it does not
    // replace an earlier write error.
    if (::close(fd) != 0 && written) written = std::unexpected(os_error_text(errno));
    return written;
}

Json install_reply(bool auto_install, const std::string& path) {
    return Json{
        {"autoInstall", auto_install}, {"filePath", path}, {"ok", true}, {"platform", kUpdatePlatform}};
}

Reply install_blocking(const Json& body) {
    namespace t = update_text;
    const bool reveal = as_bool(get_member(body, "reveal")).value_or(false);
    std::string path;
    // A missing, non-text or blank path falls back to the last download's record, which may itself
    // be empty and is then refused below. A given path is used untrimmed.
    if (const std::string* given = as_str(get_member(body, "filePath")); given && !is_blank(*given)) {
        path = *given;
    } else {
        path = get_update_status().file_path;
    }
    if (path.empty() || !usable_installer(path)) return error_reply_str(400, t::kInstallerMissing);

    // Revealing returns before the signature check because nothing is executed; the reply says so
    // with autoInstall false.
    if (reveal) {
        // The file manager shows the folder; whether it could be started is not looked at.
        std::error_code ec;
        (void)start_detached("xdg-open", {fs::absolute(path, ec).parent_path().string()});
        return json_reply(install_reply(false, path));
    }

    const UpdateTuning tuning = update_tuning();
    SignatureCheck check{std::string(kInstallerPublisher), tuning.signature_ca_file,
                         tuning.signature_timeout};
    if (auto signed_ok = verify_installer_signature(path, check); !signed_ok)
        return error_reply(400, fill_template(kSignatureFailed, {signed_ok.error()}));

    UpdateScript script;
    script.installer = path;
    // The tuning's program takes precedence over the running executable; if neither is known, the
    // launcher is left empty.
    std::optional<fs::path> program = tuning.program_file ? tuning.program_file : current_exe();
    script.launcher = program ? find_launcher(*program) : "";
    script.log = update_log_path();
    script.stop = tuning.processes_to_stop ? tuning.processes_to_stop() : update_processes_to_stop();
    script.waits = tuning.script_waits;

    const fs::path file = update_script_path();
    // The script is complete and closed before the shell is started on it, so the shell cannot
    // read a half-written file.
    if (auto written = write_script(file, update_script_text(script)); !written)
        return error_reply(500, fill_template(t::kScriptWriteFailed, {written.error()}));
    if (auto started = start_detached("/bin/sh", {file.string()}); !started)
        return error_reply(500, fill_template(t::kScriptStartFailed, {started.error()}));
    // This reply means only that the script was started; the outcome of the installation is not
    // known here.
    return json_reply(install_reply(true, path));
}

} // namespace

// `body` is held by reference across the await, so the caller must keep it alive until this
// finishes.
Awaitable<Reply> install_update(const Json& body) {
    co_return co_await run_blocking([&] { return install_blocking(body); });
}

} // namespace zarn
