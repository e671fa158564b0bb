// The image service's python set-up through fake python, curl, tar and nvidia-smi: the set-up
// status, the lookups and probes, and the whole provisioning with its progress texts, child
// command lines and failure texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "image/image_setup.hpp"
#include "image/lcm_texts.hpp"
#include "image/python_env.hpp"
#include "platform/archive_extract.hpp"
#include "support/archive_builder.hpp"
#include "support/lcm_rig.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::LcmRig;
using test::PyEnv;
using Args = std::vector<std::string>;
using Texts = std::vector<std::string>;

// Builds an expected text for one python version. The major goes first, since fill_template
// receives the two as an ordered list.
std::string with_version(std::string_view tmpl, std::string_view major, std::string_view minor) {
    return fill_template(tmpl, {major, minor});
}

// Turns the constants' string views into owned strings, so they can be compared with logged
// arguments.
Args list(std::span<const std::string_view> items) {
    return {items.begin(), items.end()};
}

// A real (small) standalone archive: what the set-up measures before tar unpacks it.
std::string standalone_archive() {
    // The 64 << 10 = 65536 zero bytes compress to little but unpack to far more than the 4096
    // bytes one InterpreterChoice case allows. That case depends on this member staying larger
    // than its limit.
    testkit::TempDir dir;
    test::write_archive(dir / "a.tar.gz",
                        {{"python/bin/python3", "#!/bin/sh\n", test::Member::file, "", 0755},
                         {"python/lib/zeros", std::string(64 << 10, '\0')}},
                        test::Format::tar_gz);
    return testkit::read_file(dir / "a.tar.gz");
}

Args concat(std::initializer_list<Args> parts) {
    Args out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string sha256_hex(std::string_view data) {
    Sha256 h;
    h.update(data);
    return h.hex_digest();
}

std::string upper(std::string s) {
    // The cast matters: std::toupper is undefined for a negative char, which a plain char above
    // 127 can be.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Matches whole texts, not parts of them, so a progress text must be built with the same version
// numbers to be found.
bool contains(const Texts& texts, std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A set-up that ends with `error`, or succeeds when there is none.
void expect_outcome(const std::expected<std::string, std::string>& built,
                    const std::optional<std::string>& error) {
    if (error) {
        // Compares the whole result, so a set-up that succeeds where an error was due fails here
        // as well.
        EXPECT_EQ(built, std::unexpected(*error));
    } else {
        // The streamed part is evaluated only when the check fails; calling error() on a result
        // that holds a value would be undefined.
        EXPECT_TRUE(built) << built.error();
    }
}

// What a pip install call was, in the words of the fake's FAKE_PY_PIP_FAIL.
std::string install_label(const Args& args) {
    // The order decides the label. The upgrade is recognised by its full argument list, then each
    // set by one item of its own, and torch last, so a set that also lists torch keeps its own
    // label.
    if (args == list(lcm_text::kPipUpgradeArgs)) return "upgrade";
    // An index address marks the mirror attempt of a package set. The CUDA install carries one
    // too, but its label does not use this flag.
    const bool mirror = std::find(args.begin(), args.end(), "--index-url") != args.end();
    auto has = [&](std::string_view item) { return std::find(args.begin(), args.end(), item) != args.end(); };
    if (has(lcm_text::kMainSet[0])) return mirror ? "main-mirror" : "main-direct";
    if (has(lcm_text::kCompatibleSet[1])) return mirror ? "compat-mirror" : "compat-direct";
    if (has("torch")) return "cuda";
    return "other";
}

// Reduces one interpreter's log to the labels of its pip installs, in call order. Probes, venv
// calls and ensurepip are left out, and the size test comes first so that args[2] exists.
Texts installs_of(const LcmRig& rig, const fs::path& python) {
    Texts out;
    for (const auto& c : rig.calls_of(python)) {
        auto args = c.args();
        if (args.size() > 2 && args[0] == "-m" && args[1] == "pip" && args[2] == "install")
            out.push_back(install_label(args));
    }
    return out;
}

// The progress texts after the pip update (the GPU, main-set and compatible-set phases).
Texts after_pip_update(const Texts& progress) {
    // Gives an empty list when the update was never reported, which then fails each case that
    // expects phases after it.
    auto it = std::find(progress.begin(), progress.end(), lcm_text::kUpdatingPip);
    return it == progress.end() ? Texts{} : Texts(it + 1, progress.end());
}

// ---------------------------------------------------------------------------------------------
// The set-up status

TEST(ImageSetupStatus, SettersFollowTheStateTable) {
    // The status is shared by the whole process. This test expects it idle at the start and its
    // last step leaves it idle again, which a later Provision test relies on.
    EXPECT_FALSE(image_setup_status().installing);

    struct Step {
        std::function<void()> change;
        bool installing;
        std::string message;
        std::optional<std::string> error;
    };
    // The steps run against one record, so each expects what the ones before it left; moving one
    // changes its meaning. begin_image_setup gives back nothing when it takes the status,
    // otherwise the running message. Failing ends the set-up, empties the message and keeps the
    // error until it is cleared or a new set-up begins.
    const std::vector<Step> steps = {
        {[] { fail_image_setup("网络错误"); }, false, "", "网络错误"},
        // A new set-up clears the recorded error as it marks the status.
        {[] { EXPECT_FALSE(begin_image_setup("开始")); }, true, "开始", std::nullopt},
        {[] { set_image_setup_message("第一步"); }, true, "第一步", std::nullopt},
        {[] { set_image_setup_message_str("第二步"); }, true, "第二步", std::nullopt},
        // While one runs, a second begin changes nothing and tells the running step.
        {[] { EXPECT_EQ(begin_image_setup("另一个"), "第二步"); }, true, "第二步", std::nullopt},
        {[] { fail_image_setup("失败了"); }, false, "", "失败了"},
        {[] { clear_image_setup_error(); }, false, "", std::nullopt},
        {[] { fail_image_setup("再失败"); }, false, "", "再失败"},
        // The success ending returns the record to idle.
        {[] { fail_image_setup(std::nullopt); }, false, "", std::nullopt},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i].change();
        ImageSetupStatus s = image_setup_status();
        EXPECT_EQ(s.installing, steps[i].installing) << "step " << i;
        EXPECT_EQ(s.message, steps[i].message) << "step " << i;
        EXPECT_EQ(s.error, steps[i].error) << "step " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Lookups and probes

TEST(PythonEnv, FoldersInThePerUserZarnFolder) {
    LcmRig rig;
    EXPECT_EQ(image_venv_dir(), rig.env_dir());
    EXPECT_EQ(python_runtime_dir(), rig.runtime_dir());
    // The path is only put together; no such folder has to exist.
    EXPECT_EQ(venv_python("/e"), fs::path("/e/bin/python"));
    rig.env().unset("APPDATA");
    // A variable holding only spaces counts as unset. With APPDATA and HOME gone as well there is
    // no per-user folder, so both lookups give nothing instead of a relative path.
    rig.env().set("LOCALAPPDATA", "  ");
    rig.env().unset("HOME");
    EXPECT_FALSE(image_venv_dir());
    EXPECT_FALSE(python_runtime_dir());
    rig.env().unset("LOCALAPPDATA");
    EXPECT_FALSE(image_venv_dir());

    // The unpacked archive's layout first, else the folder's own python (not tested).
    EXPECT_EQ(runtime_python(rig.runtime_dir()), rig.runtime_dir() / "python");
    testkit::write_file(rig.runtime_dir() / "python" / "bin" / "python3", "");
    EXPECT_EQ(runtime_python(rig.runtime_dir()), rig.runtime_dir() / "python" / "bin" / "python3");
}

TEST(PythonEnv, SystemPythonsInSearchPathOrder) {
    LcmRig rig;
    // The folder b lies below WindowsApps, so its python3.11 must be passed over although the file
    // exists.
    const fs::path a = rig.dir() / "a", b = rig.dir() / "WindowsApps" / "x", c = rig.dir() / "c";
    for (const auto& p : {a / "python3.12", a / "python3", b / "python3.11", c / "python3.10", c / "python"})
        testkit::write_file(p, "");
    fs::create_directories(c / "python3.11"); // a folder is no python

    struct Case {
        const char* name;
        std::optional<std::string> path;
        Texts want;
    };
    // The search goes folder by folder: both files of a come before python3.10 of c, and a's
    // second appearance on the path adds nothing. A file called plain python is not listed with
    // its folder; instead the bare name "python" ends each list, even when PATH is empty or unset.
    const std::vector<Case> cases = {
        {"unset", std::nullopt, {"python"}},
        {"empty", "", {"python"}},
        {"only a store-apps folder", b.string(), {"python"}},
        {"order, duplicates and folders",
         a.string() + ":" + b.string() + ":" + c.string() + ":" + a.string(),
         {(a / "python3.12").string(), (a / "python3").string(), (c / "python3.10").string(), "python"}},
    };
    for (const auto& k : cases) {
        if (k.path) {
            rig.env().set("PATH", *k.path);
        } else {
            rig.env().unset("PATH");
        }
        EXPECT_EQ(find_system_python(), k.want) << k.name;
    }
}

TEST(PythonEnv, VersionProbe) {
    LcmRig rig;
    struct Case {
        std::string printed;
        std::optional<PythonVersion> want;
    };
    // Major and minor must both be plain numbers. Surrounding spaces and a third part are ignored,
    // so "3.12.1" gives 3.12, while "3.", "3.x" and "-3.1" give no version.
    const std::vector<Case> cases = {
        {"3.12", PythonVersion{3, 12}},  {"3.12.1", PythonVersion{3, 12}},
        {"  3.9 ", PythonVersion{3, 9}}, {"3", std::nullopt},
        {"3.x", std::nullopt},           {"3.", std::nullopt},
        {"-3.1", std::nullopt},          {"", std::nullopt}, // exits 1: no venv module
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each case gets a program name of its own, so no case runs another's fake.
        auto python = rig.install_python("python-" + std::to_string(i), cases[i].printed);
        EXPECT_EQ(probe_python_version(python.string()), cases[i].want) << "'" << cases[i].printed << "'";
    }
    // A program that cannot be started counts as having no version; the probe does not throw.
    EXPECT_FALSE(probe_python_version((rig.bin() / "missing").string()));

    auto python = rig.install_python("python3", "3.12");
    ASSERT_TRUE(probe_python_version("python3")); // a bare name is looked up on PATH
    auto calls = rig.calls_of(python);
    // One process start must answer both questions, the version and whether venv is there.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args(), (Args{"-c", std::string(lcm_text::kVersionProbe)}));
}

TEST(PythonEnv, ImportProbeAndPip) {
    LcmRig rig;
    auto yes = rig.install_python("yes", "3.12", {{"FAKE_PY_IMPORTS", "yes"}});
    auto no = rig.install_python("no", "3.12", {{"FAKE_PY_PIP", "no"}});
    EXPECT_TRUE(probe_image_python_imports(yes.string()));
    EXPECT_FALSE(probe_image_python_imports(no.string()));
    EXPECT_FALSE(probe_image_python_imports((rig.bin() / "missing").string()));
    EXPECT_TRUE(pip_available(yes.string()));
    EXPECT_FALSE(pip_available(no.string()));
    // The log positions follow the calls above: the import probe ran first, the pip check second.
    // A probe added before them moves both, and the pip_install calls below then no longer sit at
    // 2 and 3.
    EXPECT_EQ(rig.calls_of(yes).at(0).args(), (Args{"-c", std::string(lcm_text::kImportProbe)}));
    EXPECT_EQ(rig.calls_of(yes).at(1).args(), (Args{"-m", "pip", "--version"}));

    // The spaces around the address must be trimmed, as the expected arguments below show.
    rig.env().set("ZARN_PYPI_MIRROR_URL", " https://mirror.test/simple ");
    // True asks for the mirror and puts --index-url before the packages. False passes no index at
    // all, which leaves the choice to pip's own settings.
    ASSERT_TRUE(pip_install(yes.string(), lcm_text::kMainSet, true));
    ASSERT_TRUE(pip_install(yes.string(), lcm_text::kMainSet, false));
    auto calls = rig.calls_of(yes);
    ASSERT_EQ(calls.size(), 4u);
    const Args head = {"-m", "pip", "install", "--prefer-binary"};
    EXPECT_EQ(calls[2].args(),
              concat({head, {"--index-url", "https://mirror.test/simple"}, list(lcm_text::kMainSet)}));
    EXPECT_EQ(calls[3].args(), concat({head, list(lcm_text::kMainSet)}));
}

TEST(PythonEnv, JoinProcessOutput) {
    struct Case {
        std::string err, out, want;
    };
    // The last three non-blank lines are kept, trimmed and joined with " | ", so a, b, c, d gives
    // "b | c | d". Carriage returns and the ideographic space are trimmed too, and a byte that is
    // not UTF-8 becomes U+FFFD. Standard output counts only when the error stream is completely
    // empty.
    const std::vector<Case> cases = {
        {"a\nb\nc\nd\n", "ignored", "b | c | d"},
        {"  one  \r\n\n \t\ntwo\r\n", "", "one | two"},
        {"", "x\ny\n\nz\nw", "y | z | w"},
        {"only", "", "only"},
        {"", "", ""},
        {"\n \n", "out", ""}, // the error stream is taken when it is not empty, even if blank
        {"bad \xff byte\n", "", "bad \xEF\xBF\xBD byte"},
        {"\u3000全角\u3000\n", "", "全角"},
    };
    for (const auto& k : cases) EXPECT_EQ(join_process_output(k.err, k.out), k.want) << k.err << "|" << k.out;
}

// ---------------------------------------------------------------------------------------------
// Provisioning

TEST(Provision, FreshEnvironmentWithGpu) {
    LcmRig rig;
    rig.env().set("ZARN_PYPI_MIRROR_URL", "https://mirror.test/simple");
    rig.env().set("ZARN_TORCH_CUDA_INDEX_URL", "https://wheels.test/cu121");
    // With "main" the fake's import probe succeeds once the main set is installed, so the
    // compatible set is not needed.
    auto system = rig.install_python("python3.12", "3.12", {{"FAKE_PY_IMPORTS", "main"}});
    auto gpu = rig.install_tool("nvidia-smi");

    auto built = provision_image_venv(rig.env_dir(), rig.progress_sink());
    ASSERT_TRUE(built) << built.error();
    const fs::path venv = rig.env_dir() / "bin" / "python";
    EXPECT_EQ(*built, venv.string());
    EXPECT_EQ(rig.progress(),
              (Texts{std::string(lcm_text::kDetecting), with_version(lcm_text::kCreating, "3", "12"),
                     std::string(lcm_text::kUpdatingPip), std::string(lcm_text::kGpuFound),
                     with_version(lcm_text::kInstallingMain, "3", "12")}));

    // Each call is kept with its program, so one comparison covers both which interpreter ran and
    // the order across all of them.
    std::vector<std::pair<fs::path, Args>> got;
    for (const auto& c : rig.calls()) got.emplace_back(c.argv.at(0), c.args());
    const Args head = {"-m", "pip", "install", "--prefer-binary"};
    // The system python is asked for its version and makes the environment; from then on the
    // environment's own python does the work. The CUDA torch comes before the main set. The mirror
    // attempt succeeds, so no attempt without an index follows, and the import probe is expected
    // twice at the end.
    const std::vector<std::pair<fs::path, Args>> want = {
        {system, {"-c", std::string(lcm_text::kVersionProbe)}},
        {system, {"-m", "venv", rig.env_dir().string()}},
        {venv, {"-m", "pip", "--version"}},
        {venv, {"-m", "pip", "install", "--upgrade", "pip"}},
        {gpu, {}},
        {venv, concat({head, {"torch", "--index-url", "https://wheels.test/cu121"}})},
        {venv, concat({head, {"--index-url", "https://mirror.test/simple"}, list(lcm_text::kMainSet)})},
        {venv, {"-c", std::string(lcm_text::kImportProbe)}},
        {venv, {"-c", std::string(lcm_text::kImportProbe)}},
    };
    EXPECT_EQ(got, want);
    // Nothing reached the process-wide status: the progress went to the sink.
    EXPECT_FALSE(image_setup_status().installing);
}

TEST(Provision, PackageInstallOutcomes) {
    struct Case {
        const char* name;
        PyEnv py;
        std::optional<int> gpu;           // nvidia-smi's exit code; nullopt: none installed
        std::optional<std::string> error; // nullopt: success
        Texts tail;                       // progress after the pip update
        Texts installs;
    };
    // The texts carry 3.12 because each case installs just that one system python.
    const std::string main_text = with_version(lcm_text::kInstallingMain, "3", "12");
    const std::string compat_text = with_version(lcm_text::kInstallingCompatible, "3", "12");
    const std::string gpu_text(lcm_text::kGpuFound);
    // The four package attempts in install_label's words. The pip upgrade is not among them, as
    // its failure does not stop a set-up: the CUDA case lets it fail and still succeeds.
    const std::string all_fail = "main-mirror main-direct compat-mirror compat-direct";
    // Each set is tried through the mirror, and without it only if the mirror attempt failed. The
    // compatible set follows when both attempts failed, or when the main set installed but does
    // not import; in that second case main-direct is skipped. A failing nvidia-smi, here exit code
    // 9, counts as no GPU. The final error quotes the last three lines of the last attempt.
    const std::vector<Case> cases = {
        {"first try", {{"FAKE_PY_IMPORTS", "main"}}, {}, {}, {main_text}, {"upgrade", "main-mirror"}},
        {"no GPU answer, no CUDA step",
         {{"FAKE_PY_IMPORTS", "main"}},
         9,
         {},
         {main_text},
         {"upgrade", "main-mirror"}},
        {"CUDA torch failing is ignored",
         {{"FAKE_PY_IMPORTS", "main"}, {"FAKE_PY_PIP_FAIL", "cuda upgrade"}},
         0,
         {},
         {gpu_text, main_text},
         {"upgrade", "cuda", "main-mirror"}},
        {"mirror fails, pip's own index works",
         {{"FAKE_PY_IMPORTS", "main"}, {"FAKE_PY_PIP_FAIL", "main-mirror"}},
         std::nullopt,
         {},
         {main_text},
         {"upgrade", "main-mirror", "main-direct"}},
        {"main set fails, compatible set works",
         {{"FAKE_PY_IMPORTS", "compat"}, {"FAKE_PY_PIP_FAIL", "main-mirror main-direct"}},
         std::nullopt,
         {},
         {main_text, compat_text},
         {"upgrade", "main-mirror", "main-direct", "compat-mirror"}},
        {"main set installs but does not import",
         {{"FAKE_PY_IMPORTS", "compat"}},
         std::nullopt,
         {},
         {main_text, compat_text},
         {"upgrade", "main-mirror", "compat-mirror"}},
        {"compatible set through pip's own index",
         {{"FAKE_PY_IMPORTS", "compat"}, {"FAKE_PY_PIP_FAIL", "main-mirror main-direct compat-mirror"}},
         std::nullopt,
         {},
         {main_text, compat_text},
         {"upgrade", "main-mirror", "main-direct", "compat-mirror", "compat-direct"}},
        {"everything fails: the last attempt's error lines",
         {{"FAKE_PY_PIP_FAIL", all_fail},
          {"FAKE_PY_FAIL_STDERR", "Collecting torch\r\nERROR: a\n\n  ERROR: b  \nERROR: c\n"},
          {"FAKE_PY_FAIL_STDOUT", "ignored"}},
         std::nullopt,
         fill_template(lcm_text::kInstallFailed, {"ERROR: a | ERROR: b | ERROR: c"}),
         {main_text, compat_text},
         {"upgrade", "main-mirror", "main-direct", "compat-mirror", "compat-direct"}},
        {"everything fails without error output: standard output",
         {{"FAKE_PY_PIP_FAIL", all_fail}, {"FAKE_PY_FAIL_STDOUT", "x\ny\nz\nw\n"}},
         std::nullopt,
         fill_template(lcm_text::kInstallFailed, {"y | z | w"}),
         {main_text, compat_text},
         {"upgrade", "main-mirror", "main-direct", "compat-mirror", "compat-direct"}},
        {"installed but never importable",
         {{"FAKE_PY_IMPORTS", "no"}},
         std::nullopt,
         with_version(lcm_text::kStillIncompatible, "3", "12"),
         {main_text, compat_text},
         {"upgrade", "main-mirror", "compat-mirror"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A new rig for each case keeps calls, progress and environment variables from carrying
        // over.
        LcmRig rig;
        rig.install_python("python3.12", "3.12", k.py);
        if (k.gpu) rig.install_tool("nvidia-smi", {}, *k.gpu);
        auto built = provision_image_venv(rig.env_dir(), rig.progress_sink());
        expect_outcome(built, k.error);
        EXPECT_EQ(after_pip_update(rig.progress()), k.tail);
        // Reads the log of the environment's python, because packages must go there and not into
        // the system python.
        EXPECT_EQ(installs_of(rig, rig.env_dir() / "bin" / "python"), k.installs);
    }
}

TEST(Provision, InterpreterChoice) {
    // Built once for all cases. The set-ups below refer to it from lambdas, which is fine as they
    // run inside this test.
    const std::string archive = standalone_archive();
    struct Case {
        const char* name;
        std::function<void(LcmRig&)> set_up;
        // The interpreter that built the venv (relative to the rig) and its version, or the error.
        std::optional<std::pair<std::string, std::string>> chosen;
        std::optional<std::string> error;
        Texts progress_has;
        Texts progress_lacks;
        // Zero for a refused archive shows that it did not even reach tar.
        int tar_calls;
    };
    const std::string downloading(lcm_text::kDownloading), unpacking(lcm_text::kUnpacking);
    const std::string mismatch(kStandaloneDigestMismatch), unavailable(kStandaloneDigestUnavailable);
    // The archive as the fake tar unpacks it: python/bin/python3, a python 3.12.
    auto unpackable = [archive](LcmRig& rig) {
        // The archive is what curl delivers and what gets measured and hashed. The fake tar
        // ignores its content and puts the tree folder in place, so the python that appears is the
        // one installed below.
        rig.provide_archive(archive);
        rig.install_python(rig.dir() / "tree" / "python" / "bin" / "python3", "3.12",
                           {{"FAKE_PY_IMPORTS", "main"}});
        rig.install_tool("curl");
        rig.install_tool("tar", {{"FAKE_TAR_TREE", (rig.dir() / "tree").string()}});
    };
    const std::vector<Case> cases = {
        {"python 3.13 as fallback when the download fails",
         [](LcmRig& rig) {
             // A 3.13 does not prevent the download: it is tried first, and this python serves
             // only after it fails. The fake curl has no file to give, so nothing reaches tar.
             rig.install_python("python3", "3.13", {{"FAKE_PY_IMPORTS", "main"}});
             rig.install_tool("curl"); // has no file to give
         },
         std::pair{"bin/python3", "13"},
         {},
         {downloading},
         {unpacking},
         0},
        {"the first fallback counts; a python without venv is passed over",
         [](LcmRig& rig) {
             // The empty version stands for a python without venv. Of the two usable ones, 3.9
             // wins over 3.14 because its folder comes first on the path; the higher version does
             // not matter among fallbacks.
             rig.install_python("python3.12", "");
             rig.install_python("python3", "3.9", {{"FAKE_PY_IMPORTS", "main"}});
             rig.install_python(rig.dir() / "bin2" / "python3", "3.14", {{"FAKE_PY_IMPORTS", "main"}});
             rig.env().set("PATH", rig.bin().string() + ":" + (rig.dir() / "bin2").string());
         },
         std::pair{"bin/python3", "9"},
         {},
         {downloading},
         {},
         0},
        {"no python and no download",
         [](LcmRig&) {},
         {},
         std::string(lcm_text::kRuntimeFailed),
         {downloading},
         {unpacking},
         0},
        {"the standalone archive with the digest of the setting",
         [&](LcmRig& rig) {
             unpackable(rig);
             // Upper case on purpose: the digest in the setting must match whatever the case of
             // its letters.
             rig.env().set("ZARN_PYTHON_STANDALONE_SHA256", upper(sha256_hex(archive)));
         },
         std::pair{"appdata/ZARN/python-runtime/python/bin/python3", "12"},
         {},
         {downloading, unpacking},
         {mismatch},
         1},
        {"the standalone archive with the digest its release publishes",
         [&](LcmRig& rig) {
             unpackable(rig);
             // The first line belongs to another archive with another digest, so the lookup has to
             // go by file name and not take the first entry.
             testkit::write_file(
                 rig.downloads() / "SHA256SUMS",
                 sha256_hex("other") + "  cpython-3.12.16+20261208-other.tar.gz\n" + sha256_hex(archive) +
                     "  cpython-3.12.16+20261208-x86_64-unknown-linux-gnu-install_only_stripped.tar.gz\n");
         },
         std::pair{"appdata/ZARN/python-runtime/python/bin/python3", "12"},
         {},
         {downloading, unpacking},
         {unavailable},
         1},
        {"an archive of another digest is never unpacked",
         [&](LcmRig& rig) {
             unpackable(rig);
             rig.env().set("ZARN_PYTHON_STANDALONE_SHA256", sha256_hex("something else"));
         },
         {},
         std::string(lcm_text::kRuntimeFailed),
         {downloading, mismatch},
         {unpacking},
         0},
        {"an archive without a published digest is never unpacked",
         unpackable,
         {},
         std::string(lcm_text::kRuntimeFailed),
         {downloading, unavailable},
         {unpacking},
         0},
        {"an archive beyond the runtime's limits is never unpacked",
         [&](LcmRig& rig) {
             unpackable(rig);
             // The digest has to match, otherwise the archive would be turned down before its size
             // is looked at. The unpacked 65536 bytes then exceed the limit of 4096.
             rig.env().set("ZARN_PYTHON_STANDALONE_SHA256", sha256_hex(archive));
             rig.env().set("ZARN_UNPACK_PYTHON_RUNTIME_MAX_BYTES", "4096");
         },
         {},
         std::string(lcm_text::kRuntimeFailed),
         {downloading, fill_template(kStandaloneUnpackRefused, {fill_template(kUnpackTooLarge, {"4096"})})},
         {},
         0},
        {"an archive that tar cannot unpack",
         [&](LcmRig& rig) {
             unpackable(rig);
             rig.env().set("ZARN_PYTHON_STANDALONE_SHA256", sha256_hex(archive));
             // Replaces the tar that unpackable installed with one that exits with 2. The archive
             // passed its checks, so one tar call is expected before the failure.
             rig.install_tool("tar", {{"FAKE_TAR_TREE", (rig.dir() / "tree").string()}}, 2);
         },
         {},
         std::string(lcm_text::kRuntimeFailed),
         {downloading, unpacking},
         {},
         1},
        {"a cut-off download",
         [&](LcmRig& rig) {
             unpackable(rig);
             // The transfer breaks off, so the archive must be dropped before unpacking is
             // reported.
             rig.install_tool("curl", {{"FAKE_CURL_CUT", "1"}});
         },
         {},
         std::string(lcm_text::kRuntimeFailed),
         {downloading},
         {unpacking},
         0},
        {"an unpacked runtime of any version is used without a download",
         [](LcmRig& rig) {
             // Even a 3.8 will do when it is already unpacked and no system python is there, and
             // the fake curl must stay unused.
             rig.install_python(rig.runtime_dir() / "python" / "bin" / "python3", "3.8",
                                {{"FAKE_PY_IMPORTS", "main"}});
             rig.install_tool("curl");
         },
         std::pair{"appdata/ZARN/python-runtime/python/bin/python3", "8"},
         {},
         {},
         {downloading},
         0},
        {"only the first runtime folder holding a python is looked at",
         [](LcmRig& rig) {
             // The runtime below the working folder is found first. Its 3.8 loses to the system's
             // 3.11, and the 3.12 in the per-user folder is not tried after it.
             rig.install_python(rig.dir() / "work" / "python-runtime" / "python", "3.8");
             rig.install_python(rig.runtime_dir() / "python" / "bin" / "python3", "3.12");
             rig.install_python("python3.11", "3.11", {{"FAKE_PY_IMPORTS", "main"}});
             // The working folder belongs to the whole process; the loop below sets it back.
             fs::current_path(rig.dir() / "work");
         },
         std::pair{"bin/python3.11", "11"},
         {},
         {},
         {downloading},
         0},
    };
    const fs::path start_folder = fs::current_path();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        LcmRig rig;
        k.set_up(rig);
        auto built = provision_image_venv(rig.env_dir(), rig.progress_sink());
        // Restored directly after the call, before a failing ASSERT can leave the test in the
        // rig's folder.
        fs::current_path(start_folder);
        if (k.error) {
            ASSERT_FALSE(built);
            EXPECT_EQ(built.error(), *k.error);
        } else {
            ASSERT_TRUE(built) << built.error();
            const fs::path chosen = rig.dir() / k.chosen->first;
            auto calls = rig.calls_of(chosen);
            ASSERT_FALSE(calls.empty());
            // Being probed is not enough. The chosen interpreter must be the one that made the
            // environment.
            EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const auto& c) {
                return c.args() == Args{"-m", "venv", rig.env_dir().string()};
            }));
            EXPECT_TRUE(contains(rig.progress(), with_version(lcm_text::kCreating, "3", k.chosen->second)));
        }
        for (const auto& t : k.progress_has) EXPECT_TRUE(contains(rig.progress(), t)) << t;
        for (const auto& t : k.progress_lacks) EXPECT_FALSE(contains(rig.progress(), t)) << t;
        EXPECT_EQ(rig.calls_of(rig.bin() / "tar").size(), static_cast<std::size_t>(k.tar_calls));
        // Neither the archive nor the digest list outlives the run.
        std::vector<std::string> left;
        // With the error code, a runtime folder that was not created gives an empty listing
        // instead of an exception. Several cases never get that far.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(rig.runtime_dir(), ec))
            if (e.path().filename().string().starts_with("python-3.12-standalone")) left.push_back(e.path());
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

TEST(Provision, DownloadAndUnpackCommandLines) {
    LcmRig rig;
    const std::string archive = standalone_archive();
    rig.provide_archive(archive);
    rig.install_python(rig.dir() / "tree" / "python" / "bin" / "python3", "3.12",
                       {{"FAKE_PY_IMPORTS", "main"}});
    auto curl = rig.install_tool("curl");
    auto tar = rig.install_tool("tar", {{"FAKE_TAR_TREE", (rig.dir() / "tree").string()}});
    const std::string decoded_asset =
        "cpython-3.12.16+20261208-x86_64-unknown-linux-gnu-install_only_stripped.tar.gz";
    // The " *" before the name is the binary form of a sha256sum list. InterpreterChoice uses the
    // form with two spaces, so both have to be read.
    testkit::write_file(rig.downloads() / "SHA256SUMS", sha256_hex(archive) + " *" + decoded_asset + "\n");
    ASSERT_TRUE(provision_image_venv(rig.env_dir(), rig.progress_sink()));

    const std::string url = python_standalone_url();
    const fs::path target = rig.runtime_dir() / "python-3.12-standalone.tar.gz";
    // Starts with the same words as the archive, which the leftover check in InterpreterChoice
    // searches for. The name hides the list() helper for the rest of this test.
    const fs::path list = rig.runtime_dir() / "python-3.12-standalone.SHA256SUMS";
    // With -f an HTTP error makes curl fail instead of saving the error page as the archive, and
    // -L follows redirects.
    const Args curl_head = {"-fL", "--retry", "3", "--connect-timeout", "15", "-o"};
    auto curl_calls = rig.calls_of(curl);
    // No digest is set in the environment here, so a second download fetches the list after the
    // archive. Its address is the archive's with everything after the last slash replaced by
    // SHA256SUMS.
    ASSERT_EQ(curl_calls.size(), 2u);
    EXPECT_EQ(curl_calls[0].args(), concat({curl_head, {target.string(), url}}));
    EXPECT_EQ(curl_calls[1].args(),
              concat({curl_head, {list.string(), url.substr(0, url.rfind('/') + 1) + "SHA256SUMS"}}));
    auto tar_calls = rig.calls_of(tar);
    ASSERT_EQ(tar_calls.size(), 1u);
    EXPECT_EQ(tar_calls[0].args(), (Args{"-xzf", target.string(), "-C", rig.runtime_dir().string()}));
}

TEST(Provision, ExistingEnvironment) {
    struct Case {
        const char* name;
        std::string env_version;
        std::string chosen_name, chosen_version;
        bool rebuilt;
    };
    // A different version alone does not cause a rebuild: 3.11 stays although 3.12 is chosen, and
    // 3.9 stays when 3.13 is the only choice. The 3.9 gives way to 3.11, and an environment whose
    // python reports no version is replaced.
    const std::vector<Case> cases = {
        {"made with 3.9 while 3.11 is chosen", "3.9", "python3.11", "3.11", true},
        {"python without a version", "", "python3.12", "3.12", true},
        {"3.11 while 3.12 is chosen", "3.11", "python3.12", "3.12", false},
        {"3.12 while only 3.13 is chosen", "3.12", "python3", "3.13", false},
        {"3.9 while only 3.13 is chosen", "3.9", "python3", "3.13", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        LcmRig rig;
        rig.install_python(rig.env_dir() / "bin" / "python", k.env_version, {{"FAKE_PY_IMPORTS", "main"}});
        auto chosen = rig.install_python(k.chosen_name, k.chosen_version, {{"FAKE_PY_IMPORTS", "main"}});
        ASSERT_TRUE(provision_image_venv(rig.env_dir(), rig.progress_sink()));
        // Drops the leading "3.", so "3.11" gives "11". This needs a one-digit major.
        const std::string minor = k.chosen_version.substr(2);
        EXPECT_EQ(contains(rig.progress(), with_version(lcm_text::kRebuilding, "3", minor)), k.rebuilt);
        // A rebuild reports both texts, its own and the one for creating; a kept environment
        // reports neither.
        EXPECT_EQ(contains(rig.progress(), with_version(lcm_text::kCreating, "3", minor)), k.rebuilt);
        auto calls = rig.calls_of(chosen);
        bool venv_made =
            std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.args().at(1) == "venv"; });
        EXPECT_EQ(venv_made, k.rebuilt);
    }
}

TEST(Provision, PipRepairAndEnvironmentFailures) {
    struct Case {
        const char* name;
        PyEnv py;
        std::optional<std::string> error;
        Texts progress_tail; // the texts after the creation
    };
    const std::string missing(lcm_text::kPipMissing);
    const std::string incomplete = with_version(lcm_text::kIncomplete, "3", "12");
    const std::string update(lcm_text::kUpdatingPip),
        main_set = with_version(lcm_text::kInstallingMain, "3", "12");
    const std::string gone = "No such file or directory (os error 2)"; // the python was removed meanwhile
    // A missing pip is first repaired with ensurepip. If that does not help, the environment is
    // made again with --clear and ensurepip gets a second try before the set-up gives up.
    // FAKE_PY_VANISH removes the fake after the named call, so the next start fails: after
    // "version" that is the venv call, after "upgrade" the main set. A pip that cannot start ends
    // the set-up at once, so no compatible set follows in that case.
    const std::vector<Case> cases = {
        {"ensurepip brings pip back",
         {{"FAKE_PY_IMPORTS", "main"}, {"FAKE_PY_PIP", "ensurepip"}},
         {},
         {missing, std::string(lcm_text::kUpdatingPip), with_version(lcm_text::kInstallingMain, "3", "12")}},
        {"pip missing after the rebuild",
         {{"FAKE_PY_PIP", "no"}},
         with_version(lcm_text::kPipStillMissing, "3", "12"),
         {missing, incomplete}},
        {"ensurepip that fails after a rebuild",
         {{"FAKE_PY_PIP", "ensurepip"}, {"FAKE_PY_ENSUREPIP", "no"}},
         with_version(lcm_text::kPipStillMissing, "3", "12"),
         {missing, incomplete}},
        {"venv failing",
         {{"FAKE_PY_VENV", "fail"}, {"FAKE_PY_FAIL_STDERR", "Error: one\nError: two\n"}},
         fill_template(lcm_text::kVenvFailed, {"Error: one | Error: two"}),
         {}},
        {"venv that cannot start",
         {{"FAKE_PY_VANISH", "version"}},
         fill_template(lcm_text::kVenvStartFailed, {gone}),
         {}},
        {"the rebuild failing",
         {{"FAKE_PY_PIP", "no"}, {"FAKE_PY_VENV", "fail-clear"}, {"FAKE_PY_FAIL_STDOUT", "disk full\n"}},
         fill_template(lcm_text::kRebuildFailed, {"disk full"}),
         {missing, incomplete}},
        {"the rebuild that cannot start",
         {{"FAKE_PY_PIP", "no"}, {"FAKE_PY_VANISH", "venv"}},
         fill_template(lcm_text::kRebuildFailed, {gone}),
         {missing, incomplete}},
        {"pip that cannot start for the main set",
         {{"FAKE_PY_VANISH", "upgrade"}},
         fill_template(lcm_text::kPipMainFailed, {gone}),
         {update, main_set}},
        {"pip that cannot start for the compatible set",
         {{"FAKE_PY_PIP_FAIL", "main-mirror main-direct"}, {"FAKE_PY_VANISH", "main-direct"}},
         fill_template(lcm_text::kPipCompatibleFailed, {gone}),
         {update, main_set, with_version(lcm_text::kInstallingCompatible, "3", "12")}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        LcmRig rig;
        auto chosen = rig.install_python("python3.12", "3.12", k.py);
        auto built = provision_image_venv(rig.env_dir(), rig.progress_sink());
        expect_outcome(built, k.error);
        const Texts& p = rig.progress();
        auto created = std::find(p.begin(), p.end(), with_version(lcm_text::kCreating, "3", "12"));
        // Stops here when the creation was not reported, because created + 1 would step past the
        // end.
        ASSERT_NE(created, p.end());
        EXPECT_EQ(Texts(created + 1, p.end()), k.progress_tail);
        // Only the cases that lose pip for good go through the full repair, so only they are
        // checked for it.
        if (k.error == with_version(lcm_text::kPipStillMissing, "3", "12")) {
            auto calls = rig.calls_of(chosen);
            // The last thing asked of the system python must be the rebuild. Without --clear the
            // broken contents would stay in the folder.
            EXPECT_EQ(calls.back().args(), (Args{"-m", "venv", "--clear", rig.env_dir().string()}));
            auto venv_calls = rig.calls_of(rig.env_dir() / "bin" / "python");
            // One ensurepip before the rebuild and one after it.
            EXPECT_EQ(
                std::count_if(venv_calls.begin(), venv_calls.end(),
                              [](const auto& c) {
                                  return c.args() == Args{"-m", "ensurepip", "--upgrade", "--default-pip"};
                              }),
                2);
        }
    }
}

TEST(Provision, EnvironmentFolderThatCannotBeMade) {
    LcmRig rig;
    rig.install_python("python3.12", "3.12", {{"FAKE_PY_IMPORTS", "main"}});
    // A plain file stands where a parent folder is needed, so creating anything below it fails
    // with Linux error 20.
    testkit::write_file(rig.dir() / "file", "not a folder");
    const fs::path env = rig.dir() / "file" / "ZARN" / "image-venv";
    auto built = provision_image_venv(env, rig.progress_sink());
    ASSERT_FALSE(built);
    // The text names the environment's parent folder and not the environment itself, as the parent
    // is what has to be created first.
    EXPECT_EQ(built.error(),
              fill_template(lcm_text::kEnvFolderFailed,
                            {(rig.dir() / "file" / "ZARN").string(), "Not a directory (os error 20)"}));
}

} // namespace
} // namespace zarn
