/*
 * Searches an ordered list of places for the engine program and runs the one found to learn
 * whether it works. The candidates are gathered first and then tested in order, so their order is
 * their priority, with PATH as the last resort. The search is repeated on each call but the status
 * is held in a static, so an engine installed later is found by the search while the status stays
 * as it was until a restart.
 */
#include "plexa/engine_discovery.hpp"

#include <mutex>
#include <vector>

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

std::optional<fs::path> find_plexa_executable(const fs::path& base_dir) {
    const std::string program = exe_name("plexa");
    std::vector<fs::path> candidates;
    if (auto bin = env_var("ZARN_PLEXA_BIN")) {
        std::string_view trimmed = trim(*bin);
        // A blank value is ignored, and one that names no regular file is no error: the search
        // goes on to the next place.
        if (!trimmed.empty()) candidates.emplace_back(std::string(trimmed));
    }
    auto base_parent = parent_or_none(base_dir);
    candidates.push_back(base_dir / "runtime" / program);
    if (base_parent) candidates.push_back(*base_parent / "runtime" / program);
    if (auto exe = current_exe()) {
        if (auto exe_dir = parent_or_none(*exe)) {
            candidates.push_back(*exe_dir / "runtime" / program);
            if (auto up = parent_or_none(*exe_dir)) candidates.push_back(*up / "runtime" / program);
        }
    }
    candidates.push_back(base_dir / "third_party" / "plexa-macos" / "plexa");
    if (base_parent) candidates.push_back(*base_parent / "third_party" / "plexa-macos" / "plexa");
    for (const auto& c : candidates) {
        if (is_regular_file_nothrow(c)) return c;
    }
    return find_on_path(program);
}

namespace {

Json compute_status(const fs::path& base_dir) {
    // Starts as a failure, and each outcome fills in what it learned. "binary" stays set when the
    // run fails, so the caller can still show which program was tried.
    Json status = {{"ok", false}, {"binary", ""}, {"version", ""}, {"message", ""}};
    auto found = find_plexa_executable(base_dir);
    if (!found) {
        status["message"] = "未检测到本地 Plexa 3D 引擎（runtime/plexa 或 third_party/plexa-macos/plexa）";
        return status;
    }
    status["binary"] = to_valid_utf8(found->native());
    SpawnOptions options;
    options.program = *found;
    options.args = {"--version"};
    options.stdout_mode = Stdio::pipe;
    options.stderr_mode = Stdio::pipe;
    auto run = run_process(options);
    if (!run) {
        status["message"] = fill_template("无法启动 Plexa 3D 引擎：{}", {run.error()});
    } else if (!run->status.success()) {
        status["message"] =
            fill_template("Plexa 3D 引擎检测失败：{}", {trim(to_valid_utf8(run->stderr_text))});
    } else {
        std::string version(trim(to_valid_utf8(run->stdout_text)));
        status["ok"] = true;
        status["version"] = version;
        status["message"] = fill_template("Plexa 3D 引擎就绪（{} · 零 GPU 纯 Korv 本地渲染）", {version});
    }
    return status;
}

} // namespace

Json detect_plexa_engine(const fs::path& base_dir) {
    static std::once_flag once;
    static Json status;
    // The first call's base_dir decides; later ones are ignored. Concurrent callers wait here
    // until the status is written, and since it is not written again, the copy below needs no
    // lock.
    std::call_once(once, [&] { status = compute_status(base_dir); });
    return status;
}

} // namespace zarn
