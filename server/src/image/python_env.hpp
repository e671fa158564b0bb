#pragma once
// The private python environment of the LCM image service: finding a python 3.10 to 3.12 (or
// fetching the standalone CPython 3.12 build into the per-user `python-runtime` folder), building
// the venv `image-venv` in the per-user ZARN folder, installing PyTorch / Diffusers into it and
// proving that they import.
//
// Every function here is blocking (each starts python, pip, curl, tar or nvidia-smi and waits for
// it without a time-out): call them from the blocking pool. Python programs are passed as text: a
// path, or a bare name that the search path resolves.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/archive_extract.hpp"
#include "platform/process.hpp"

namespace zarn {

struct PythonVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    // 3.10 to 3.12: the versions the service's packages are known to work with.
    bool supported() const { return major == 3 && minor >= 10 && minor <= 12; }
    bool operator==(const PythonVersion&) const = default;
};

// Outside locations, each a setting read at every use (an environment variable; the public
// service as default).
// ZARN_PYPI_MIRROR_URL: the package index of every first installation attempt.
std::string pypi_mirror_index();
// ZARN_TORCH_CUDA_INDEX_URL: where the CUDA 12.1 build of torch comes from.
std::string cuda_wheel_index();
// ZARN_PYTHON_STANDALONE_URL: the standalone CPython 3.12 archive (install-only, stripped, for
// x86-64 Linux) of the python-build-standalone project.
std::string python_standalone_url();
// ZARN_PYTHON_STANDALONE_SHA256: the archive's SHA-256 in hex. Unset: the digest that the release
// publishes in its SHA256SUMS file beside the archive.
std::optional<std::string> python_standalone_sha256();

// Progress texts of our own for the archive's check (it is never unpacked or run unchecked).
inline constexpr std::string_view kStandaloneDigestMismatch =
    "下载的独立 Python 3.12 运行时未通过 SHA-256 校验，已删除，不会解压或运行。";
inline constexpr std::string_view kStandaloneDigestUnavailable =
    "无法获取独立 Python 3.12 运行时发布的 SHA-256 校验值，已删除下载文件，不会解压或运行。";

// What the standalone archive (about 22 MB packed; CPython's install tree of about 100 MB in a
// few thousand files) may unpack to. Settings ZARN_UNPACK_PYTHON_RUNTIME_MAX_BYTES / _MAX_MEMBERS.
inline constexpr ExtractLimits kPythonRuntimeExtractLimits{1ULL << 30, 50'000};
ExtractLimits python_runtime_extract_limits();
// An archive that could not be read or is beyond those limits, "{}" why.
inline constexpr std::string_view kStandaloneUnpackRefused =
    "下载的独立 Python 3.12 运行时压缩包无法解压（{}），已删除，不会解压或运行。";

// The folders in the per-user ZARN folder (under the first of APPDATA, LOCALAPPDATA and HOME
// that is set, like the launcher's folders); none when that root is blank or unknown.
std::optional<std::filesystem::path> image_venv_dir();     // ZARN/image-venv
std::optional<std::filesystem::path> python_runtime_dir(); // ZARN/python-runtime

// The python of a venv: bin/python.
std::filesystem::path venv_python(const std::filesystem::path& env);
// The python of a `python-runtime` folder: python/bin/python3 (the unpacked standalone archive)
// when that is a file, else `python` in the folder itself (not tested).
std::filesystem::path runtime_python(const std::filesystem::path& folder);

// The pythons on PATH in PATH order (python3.12, python3.11, python3.10 and python3 in each
// folder, each path once), then the bare name "python". Never empty.
std::vector<std::string> find_system_python();

// "-c" with the version probe, which imports venv: a python without it gives no version.
std::optional<PythonVersion> probe_python_version(const std::string& python);
// "-c" with the import probe of torch, diffusers and the rest; quiet. True on exit code 0.
bool probe_image_python_imports(const std::string& python);
// "-m pip --version", quiet. True on exit code 0.
bool pip_available(const std::string& python);
// "-m pip install --prefer-binary" [--index-url <mirror>] packages..., captured.
std::expected<ProcessOutput, std::string>
pip_install(const std::string& python, std::span<const std::string_view> packages, bool use_mirror);
// The short failure text of a finished process: the last three non-empty lines of its standard
// error (of its standard output when that is empty), trimmed, joined by " | ".
std::string join_process_output(std::string_view stderr_data, std::string_view stdout_data);

// Receives each progress text of a set-up; by default the set-up status.
using SetupProgress = std::function<void(std::string)>;

// The whole set-up of the environment folder `env`: the path text of its python once the
// packages import, or the error text of the step that failed.
std::expected<std::string, std::string> provision_image_venv(const std::filesystem::path& env,
                                                             const SetupProgress& progress = {});

} // namespace zarn
