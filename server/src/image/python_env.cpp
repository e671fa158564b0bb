/*
 * Turns a found or downloaded python into a venv that can import the image packages, by running
 * outside programs one after another. provision_image_venv drives it: choose_python settles the
 * interpreter, the venv is created or reused, pip is made to work, and packages go in through
 * install_set until the import probe passes. State passes between the steps mostly as files on
 * disk, so paths are tested again after a step that may have changed them. Optional steps ignore
 * their exit code, while the required ones end the set-up with an error text.
 */
#include "image/python_env.hpp"

#include <charconv>
#include <system_error>
#include <utility>

#include "http/router.hpp"
#include "image/image_setup.hpp"
#include "image/lcm_texts.hpp"
#include "platform/archive_extract.hpp"
#include "platform/env.hpp"
#include "util/files.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultMirror = "https://pypi.tuna.tsinghua.edu.cn/simple";
constexpr std::string_view kDefaultCudaIndex = "https://download.pytorch.org/whl/cu121";
// The file name is percent-encoded here ("%2B"), whereas asset_name looks it up decoded ("+"). Its
// folder must also hold a SHA256SUMS list unless a digest is set by hand.
constexpr std::string_view kDefaultStandalone =
    "https://github.com/astral-sh/python-build-standalone/releases/download/20261208/"
    "cpython-3.12.16%2B20261208-x86_64-unknown-linux-gnu-install_only_stripped.tar.gz";
// Local names inside the runtime folder, the same whatever address is set. Both files are
// temporary: fetch_standalone_python deletes the archive on success and failure alike, and
// expected_digest deletes the list.
constexpr std::string_view kArchiveName = "python-3.12-standalone.tar.gz";
constexpr std::string_view kDigestListName = "python-3.12-standalone.SHA256SUMS";

// A variable that is unset or blank gives the fallback; otherwise the value is trimmed, so stray
// blanks around an address do not reach curl or pip.
std::string setting(std::string_view name, std::string_view fallback) {
    auto value = env_var_nonblank(name);
    return value ? std::string(trim(*value)) : std::string(fallback);
}

std::vector<std::string> texts(std::span<const std::string_view> items) {
    return {items.begin(), items.end()};
}

enum class Output { quiet, captured };

// One child with null standard input; quiet ones get null output streams too.
std::expected<ProcessOutput, std::string> run_child(const std::string& program, std::vector<std::string> args,
                                                    Output output) {
    SpawnOptions o;
    o.program = program;
    o.args = std::move(args);
    if (output == Output::captured) {
        o.stdout_mode = Stdio::pipe;
        o.stderr_mode = Stdio::pipe;
    }
    return run_process(std::move(o));
}

// Folds "could not start" and "ended with a failure" into one false. Callers that must tell the
// two apart, such as install_set, look at the result themselves.
bool exits_zero(const std::expected<ProcessOutput, std::string>& run) {
    return run && run->status.success();
}

std::optional<std::uint32_t> unsigned_decimal(std::string_view text) {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "12" gives 12, while "12rc1" stops early, "" has no digits
    // and 4294967296 overflows, and these three give none.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The template's first placeholder takes the major number and the second the minor.
std::string version_text(std::string_view tmpl, PythonVersion v) {
    return fill_template(tmpl, {std::to_string(v.major), std::to_string(v.minor)});
}

// The error_code overload keeps a failed removal from throwing, so cleaning up cannot hide the
// result that the caller is about to report.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

void remove_tree_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// The last path segment of a download address, percent-decoded: the asset's own file name.
std::string asset_name(std::string_view url) {
    // The query goes first because it may contain a slash of its own, which would mislead the
    // search for the last segment. For ".../a%2Bb.tar.gz?x=1/2" this leaves "a%2Bb.tar.gz",
    // decoded to "a+b.tar.gz".
    url = url.substr(0, url.find_first_of("?#"));
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text counts as the
    // name.
    std::string_view raw = url.substr(url.rfind('/') + 1);
    return percent_decode_path(raw).value_or(std::string(raw));
}

// The digest of `name` in a SHA256SUMS list ("<hex>  <name>" or "<hex> *<name>" per line).
std::optional<std::string> listed_digest(std::string_view list, std::string_view name) {
    for (std::size_t pos = 0; pos < list.size();) {
        auto eol = list.find('\n', pos);
        std::string_view line = trim(list.substr(pos, eol == std::string_view::npos ? eol : eol - pos));
        // Moved on before the line is examined, so that the continue below cannot loop on the same
        // line. A last line without a line feed sets pos to the end and finishes the loop.
        pos = eol == std::string_view::npos ? list.size() : eol + 1;
        auto space = line.find_first_of(" \t");
        if (space == std::string_view::npos) continue;
        std::string_view file = trim(line.substr(space));
        // The star is the checksum list's mark for binary mode and not part of the file name.
        if (file.starts_with('*')) file.remove_prefix(1);
        // The name must match in full and with its case; the first matching line wins. The digest
        // is lower-cased, as a digest from the setting is, so the letter case of either source
        // does not matter.
        if (file == name) return to_lower_ascii(line.substr(0, space));
    }
    return std::nullopt;
}

bool curl_download(const std::string& url, const fs::path& target) {
    std::vector<std::string> args = texts(lcm_text::kCurlArgs);
    args.push_back(path_text(target));
    args.push_back(url);
    return exits_zero(run_child(exe_name("curl"), std::move(args), Output::quiet));
}

// The digest the archive must have: the setting, else the one the release lists beside it.
std::optional<std::string> expected_digest(const std::string& url, const fs::path& folder) {
    // A digest from the setting wins outright, and then no list is downloaded.
    if (auto fixed = python_standalone_sha256()) return to_lower_ascii(*fixed);
    std::string list_url = url.substr(0, url.find_first_of("?#"));
    // Replaces the last path segment: ".../20261208/cpython-x.tar.gz" becomes
    // ".../20261208/SHA256SUMS".
    list_url = list_url.substr(0, list_url.rfind('/') + 1) + "SHA256SUMS";
    const fs::path list_file = folder / kDigestListName;
    std::optional<std::string> digest;
    if (curl_download(list_url, list_file)) {
        if (auto list = read_file(list_file)) digest = listed_digest(*list, asset_name(url));
    }
    // Reached whether or not the download worked, since a failed one may leave a partial file. The
    // digest stays empty if the download, the reading or the lookup failed.
    remove_quietly(list_file);
    return digest;
}

std::optional<std::string> file_digest(const fs::path& file) {
    Sha256 sha;
    if (!sha.update_from_file(file)) return std::nullopt;
    return sha.hex_digest();
}

// The program is a path or the bare name "python"; the version is what probe_python_version read
// from that same program.
struct ChosenPython {
    std::string program;
    PythonVersion version;
};

// The standalone archive into the per-user runtime folder `folder`: download, check, unpack.
// True when the folder's runtime python exists afterwards.
bool fetch_standalone_python(const fs::path& folder, const SetupProgress& progress) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return false;
    progress(std::string(lcm_text::kDownloading));
    const fs::path archive = folder / kArchiveName;
    const std::string url = python_standalone_url();
    if (!curl_download(url, archive)) {
        remove_quietly(archive);
        return false;
    }
    // Checked before anything of it is unpacked or run.
    auto want = expected_digest(url, folder);
    // An unreadable archive gives an empty optional, which differs from every digest, so it is
    // refused like a mismatch. Without an expected digest the archive is refused too.
    if (!want || file_digest(archive) != *want) {
        remove_quietly(archive);
        progress(std::string(want ? kStandaloneDigestMismatch : kStandaloneDigestUnavailable));
        return false;
    }
    progress(std::string(lcm_text::kUnpacking));
    // tar writes what the archive's headers declare: measured first, so that an archive beyond
    // the runtime's limits is never unpacked.
    if (auto measured = measure_archive(archive, python_runtime_extract_limits()); !measured) {
        remove_quietly(archive);
        progress(fill_template(kStandaloneUnpackRefused, {measured.error()}));
        return false;
    }
    auto unpacked = run_child(exe_name("tar"),
                              {std::string(lcm_text::kTarArgs[0]), path_text(archive),
                               std::string(lcm_text::kTarArgs[1]), path_text(folder)},
                              Output::quiet);
    // tar has finished by now, so the archive can go whatever its exit code was.
    remove_quietly(archive);
    // Exit code 0 alone does not prove that the archive had the expected layout. runtime_python
    // may also return a path it has not tested, hence the file check.
    return exits_zero(unpacked) && is_regular_file_nothrow(runtime_python(folder));
}

// The runtime folders an install or a build may carry beside the program, then the per-user one.
std::vector<fs::path> runtime_folder_candidates() {
    // The order is the precedence in choose_python. For a program /opt/z/bin/server it is
    // /opt/z/bin/python-runtime, /opt/z/python-runtime, /opt/z/Resources/python-runtime, then the
    // working folder's and the per-user one.
    std::vector<fs::path> out;
    if (auto exe = current_exe()) {
        if (auto e = parent_or_none(*exe)) {
            out.push_back(*e / "python-runtime");
            if (auto u = parent_or_none(*e)) {
                out.push_back(*u / "python-runtime");
                out.push_back(*u / "Resources" / "python-runtime");
            }
        }
    }
    std::error_code ec;
    if (auto cwd = fs::current_path(ec); !ec) out.push_back(cwd / "python-runtime");
    if (auto user = python_runtime_dir()) out.push_back(*user);
    return out;
}

// Steps 2 to 5 of the set-up: the interpreter the environment is built with.
std::expected<ChosenPython, std::string> choose_python(const SetupProgress& progress) {
    for (const auto& folder : runtime_folder_candidates()) {
        const fs::path python = runtime_python(folder);
        if (!is_regular_file_nothrow(python)) continue;
        const std::string text = path_text(python);
        if (auto v = probe_python_version(text); v && v->supported()) return ChosenPython{text, *v};
        break; // only the first runtime folder that holds a python counts
    }
    std::optional<ChosenPython> fallback;
    for (const auto& candidate : find_system_python()) {
        auto v = probe_python_version(candidate);
        if (!v) continue;
        if (v->supported()) return ChosenPython{candidate, *v};
        // Remembers the first 3.9 or 3.13 and later, without ending the search: a supported python
        // further along PATH still wins. 3.8 and older are not kept.
        if (!fallback && v->major == 3 && (v->minor == 9 || v->minor >= 13))
            fallback = ChosenPython{candidate, *v};
    }
    if (auto folder = python_runtime_dir()) {
        const fs::path python = runtime_python(*folder);
        if (is_regular_file_nothrow(python) || fetch_standalone_python(*folder, progress)) {
            // Asked again after the fetch, because unpacking can change the answer from `python`
            // in the folder to python/bin/python3.
            const std::string text = path_text(runtime_python(*folder));
            // A version that can be read is enough here; supported() is not asked.
            if (auto v = probe_python_version(text)) return ChosenPython{text, *v};
        }
    }
    if (fallback) return *fallback;
    return std::unexpected(std::string(lcm_text::kRuntimeFailed));
}

// "failed" means that pip ran and gave up, which lets the set-up go on to another package set. A
// pip that cannot start is the error side of install_set's result and ends the set-up.
enum class InstallOutcome { installed, failed };

// One package set through the mirror, then through pip's own index: installed when either
// attempt exits with 0; the error text when pip cannot start; failed (with the last attempt's
// output) otherwise.
std::expected<InstallOutcome, std::string> install_set(const std::string& python,
                                                       std::span<const std::string_view> set,
                                                       std::string_view start_failed, ProcessOutput* last) {
    for (bool mirror : {true, false}) {
        auto run = pip_install(python, set, mirror);
        // Returns at once without trying the second index, since the same program would have to
        // start again.
        if (!run) return std::unexpected(fill_template(start_failed, {run.error()}));
        if (run->status.success()) return InstallOutcome::installed;
        *last = std::move(*run);
    }
    return InstallOutcome::failed;
}

} // namespace

std::string pypi_mirror_index() {
    return setting("ZARN_PYPI_MIRROR_URL", kDefaultMirror);
}

std::string cuda_wheel_index() {
    return setting("ZARN_TORCH_CUDA_INDEX_URL", kDefaultCudaIndex);
}

std::string python_standalone_url() {
    return setting("ZARN_PYTHON_STANDALONE_URL", kDefaultStandalone);
}

ExtractLimits python_runtime_extract_limits() {
    return extract_limits_setting("ZARN_UNPACK_PYTHON_RUNTIME", kPythonRuntimeExtractLimits);
}

// None for a blank value as well, which sends expected_digest to the published list.
std::optional<std::string> python_standalone_sha256() {
    auto value = env_var_nonblank("ZARN_PYTHON_STANDALONE_SHA256");
    if (!value) return std::nullopt;
    return std::string(trim(*value));
}

namespace {

std::optional<fs::path> zarn_folder(std::string_view name) {
    auto root = user_root_dir();
    // A blank root must not pass: an empty one would make "ZARN/..." a path relative to the
    // working folder.
    if (!root || is_blank(root->native())) return std::nullopt;
    return *root / "ZARN" / std::string(name);
}

} // namespace

std::optional<fs::path> image_venv_dir() {
    return zarn_folder("image-venv");
}

std::optional<fs::path> python_runtime_dir() {
    return zarn_folder("python-runtime");
}

fs::path venv_python(const fs::path& env) {
    return env / "bin" / exe_name("python");
}

fs::path runtime_python(const fs::path& folder) {
    fs::path unpacked = folder / "python" / "bin" / exe_name("python3");
    if (is_regular_file_nothrow(unpacked)) return unpacked;
    return folder / exe_name("python");
}

std::vector<std::string> find_system_python() {
    std::vector<std::string> out;
    // Keeps the first position of a repeated path, so a folder listed twice on PATH does not have
    // its pythons probed twice.
    auto add = [&](std::string text) {
        for (const auto& have : out) {
            if (have == text) return;
        }
        out.push_back(std::move(text));
    };
    for (const auto& dir : path_dirs()) {
        // Compared in lower case, so the marker itself has to be lower case to match.
        if (to_lower_ascii(path_text(dir)).find(lcm_text::kStoreAppsMarker) != std::string::npos) continue;
        // An empty entry is the working folder; "./" keeps the name from being looked up again.
        const fs::path folder = dir.empty() ? fs::path(".") : dir;
        // Newer names come first only within one folder. PATH order ranks higher: python3.10 in
        // the first folder precedes python3.12 in the second.
        for (auto name : {"python3.12", "python3.11", "python3.10", "python3"}) {
            fs::path candidate = folder / exe_name(name);
            if (is_regular_file_nothrow(candidate)) add(path_text(candidate));
        }
    }
    // Added without a file test; the search path resolves it when it is started, and a failed
    // start merely gives no version.
    add(exe_name("python"));
    return out;
}

std::optional<PythonVersion> probe_python_version(const std::string& python) {
    SpawnOptions o;
    o.program = python;
    o.args = {"-c", std::string(lcm_text::kVersionProbe)};
    o.stdout_mode = Stdio::pipe;
    auto run = run_process(std::move(o));
    if (!exits_zero(run)) return std::nullopt;
    std::string out = to_valid_utf8(run->stdout_text);
    std::string_view text = trim(out);
    auto dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(dot + 1);
    auto major = unsigned_decimal(text.substr(0, dot));
    // Only the part up to a second dot counts: "3.12.4" gives 3 and 12, and "3.12" gives the same
    // because find returns npos and substr takes the rest.
    auto minor = unsigned_decimal(rest.substr(0, rest.find('.')));
    if (!major || !minor) return std::nullopt;
    return PythonVersion{*major, *minor};
}

// A python that cannot start and a package that cannot be imported both give false, and
// provision_image_venv answers either with the compatible package set.
bool probe_image_python_imports(const std::string& python) {
    return exits_zero(run_child(python, {"-c", std::string(lcm_text::kImportProbe)}, Output::quiet));
}

bool pip_available(const std::string& python) {
    return exits_zero(run_child(python, texts(lcm_text::kPipVersionArgs), Output::quiet));
}

std::expected<ProcessOutput, std::string>
pip_install(const std::string& python, std::span<const std::string_view> packages, bool use_mirror) {
    // "-m pip install" and "--prefer-binary" as in the CUDA command, whose index option gives
    // the mirror too.
    std::span<const std::string_view> cuda(lcm_text::kCudaInstallArgs);
    // Taken by position: the first four entries of kCudaInstallArgs are the common command and
    // entry 5 is the index option. Reordering that list changes this command too.
    std::vector<std::string> args = texts(cuda.first(4));
    if (use_mirror) {
        args.emplace_back(cuda[5]);
        args.push_back(pypi_mirror_index());
    }
    args.insert(args.end(), packages.begin(), packages.end());
    return run_child(python, std::move(args), Output::captured);
}

std::string join_process_output(std::string_view stderr_data, std::string_view stdout_data) {
    // Standard output is used only if standard error has no bytes at all; one holding just blanks
    // still counts and gives an empty result.
    std::string text = to_valid_utf8(stderr_data.empty() ? stdout_data : stderr_data);
    // These views point into `text`, which must stay alive and unchanged until they are joined.
    std::vector<std::string_view> kept;
    std::string_view rest(text);
    // Walks from the end and stops at three kept lines, so long pip output is not split in full.
    // For the lines a, blank, b, c, d it keeps d, c, b, and the reverse pass below gives "b | c |
    // d".
    while (!rest.empty() && kept.size() < 3) {
        // The last line: what follows the last line feed (nothing when the text ends with one).
        auto lf = rest.rfind('\n');
        std::string_view line = lf == std::string_view::npos ? rest : rest.substr(lf + 1);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(0, lf);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim(line);
        if (!line.empty()) kept.push_back(line);
    }
    std::string joined;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (!joined.empty()) joined += lcm_text::kOutputJoin;
        joined += *it;
    }
    return joined;
}

std::expected<std::string, std::string> provision_image_venv(const fs::path& env, const SetupProgress& sink) {
    const SetupProgress progress = sink ? sink : SetupProgress(set_image_setup_message);
    progress(std::string(lcm_text::kDetecting));

    // Chosen even when the environment exists already, because its version decides below whether
    // that environment is kept.
    auto chosen = choose_python(progress);
    if (!chosen) return std::unexpected(chosen.error());
    const PythonVersion version = chosen->version;

    // Only the parent is made here; the venv command creates the environment folder itself.
    if (auto parent = parent_or_none(env)) {
        std::error_code ec;
        fs::create_directories(*parent, ec);
        if (ec)
            return std::unexpected(
                fill_template(lcm_text::kEnvFolderFailed, {path_text(*parent), os_error_text(ec.value())}));
    }

    const fs::path env_python = venv_python(env);
    if (is_regular_file_nothrow(env_python)) {
        auto existing = probe_python_version(path_text(env_python));
        // Rebuilds when the old python gives no version, or when it is unsupported and the chosen
        // one would be better. With 3.13 in place, a chosen 3.12 causes a rebuild, but a chosen
        // 3.13 keeps it, as nothing would be gained.
        if (!existing || (version.supported() && !existing->supported())) {
            progress(version_text(lcm_text::kRebuilding, version));
            remove_tree_quietly(env);
        }
    }
    // Tested anew because the branch above may have removed the folder. A usable environment skips
    // this, so a repeated set-up builds on what is installed.
    if (!is_regular_file_nothrow(env_python)) {
        progress(version_text(lcm_text::kCreating, version));
        std::vector<std::string> args = texts(lcm_text::kVenvArgs);
        args.push_back(path_text(env));
        auto created = run_child(chosen->program, std::move(args), Output::captured);
        if (!created) return std::unexpected(fill_template(lcm_text::kVenvStartFailed, {created.error()}));
        if (!created->status.success())
            return std::unexpected(fill_template(
                lcm_text::kVenvFailed, {join_process_output(created->stderr_text, created->stdout_text)}));
    }

    // Stays valid across the rebuild below, which puts the new environment at the same path.
    const std::string python = path_text(env_python);
    if (!pip_available(python)) {
        progress(std::string(lcm_text::kPipMissing));
        (void)run_child(python, texts(lcm_text::kEnsurepipArgs), Output::quiet);
        // The second pip test decides, not ensurepip's exit code. If pip is still absent the
        // environment is rebuilt from nothing, once, before giving up.
        if (!pip_available(python)) {
            progress(version_text(lcm_text::kIncomplete, version));
            remove_tree_quietly(env);
            std::vector<std::string> args = texts(lcm_text::kVenvClearArgs);
            args.push_back(path_text(env));
            auto rebuilt = run_child(chosen->program, std::move(args), Output::captured);
            if (!rebuilt) return std::unexpected(fill_template(lcm_text::kRebuildFailed, {rebuilt.error()}));
            if (!rebuilt->status.success())
                return std::unexpected(
                    fill_template(lcm_text::kRebuildFailed,
                                  {join_process_output(rebuilt->stderr_text, rebuilt->stdout_text)}));
            (void)run_child(python, texts(lcm_text::kEnsurepipArgs), Output::quiet);
            if (!pip_available(python))
                return std::unexpected(version_text(lcm_text::kPipStillMissing, version));
        }
    }

    // The exit code is ignored: pip has just been shown to work, so a failed upgrade need not stop
    // the set-up.
    progress(std::string(lcm_text::kUpdatingPip));
    (void)run_child(python, texts(lcm_text::kPipUpgradeArgs), Output::quiet);

    // A successful nvidia-smi stands for a usable GPU; a missing program simply means none. This
    // runs before the main set because pip keeps an installed package that already meets a
    // requirement. Its failure is not fatal, as the main set is installed either way.
    if (exits_zero(run_child(exe_name("nvidia-smi"), {}, Output::quiet))) {
        progress(std::string(lcm_text::kGpuFound));
        std::vector<std::string> args = texts(lcm_text::kCudaInstallArgs);
        // Must directly follow the fixed arguments, as the value of their index option.
        args.push_back(cuda_wheel_index());
        (void)run_child(python, std::move(args), Output::captured);
    }

    progress(version_text(lcm_text::kInstallingMain, version));
    // Shared by both package sets and overwritten by each failed attempt. It is read only after
    // the compatible set failed, so it then holds that set's second attempt.
    ProcessOutput last;
    auto main_set = install_set(python, lcm_text::kMainSet, lcm_text::kPipMainFailed, &last);
    if (!main_set) return std::unexpected(main_set.error());
    // pip can succeed and still leave packages that do not import together, so the probe is asked
    // as well; it is skipped when the installation itself failed.
    if (*main_set == InstallOutcome::failed || !probe_image_python_imports(python)) {
        progress(version_text(lcm_text::kInstallingCompatible, version));
        auto compatible =
            install_set(python, lcm_text::kCompatibleSet, lcm_text::kPipCompatibleFailed, &last);
        if (!compatible) return std::unexpected(compatible.error());
        if (*compatible == InstallOutcome::failed)
            return std::unexpected(fill_template(lcm_text::kInstallFailed,
                                                 {join_process_output(last.stderr_text, last.stdout_text)}));
    }

    // The final proof for both routes: no path is returned unless the imports work, whatever pip
    // reported.
    if (!probe_image_python_imports(python))
        return std::unexpected(version_text(lcm_text::kStillIncompatible, version));
    return python;
}

} // namespace zarn
