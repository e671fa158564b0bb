// Where the speech runtimes and the 3D engine program are found, and the health route that
// reports them.
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_program.hpp"
#include "plexa/engine_discovery.hpp"
#include "support/scoped_env.hpp"
#include "support/test_server.hpp"
#include "util/text.hpp"
#include "voice/speech_runtime.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using testkit::TempDir;

// The file has to exist before resize_file can set its length. The packs below use folders that do
// not exist yet, so write_file must also create missing parents.
void sized_file(const fs::path& p, std::uintmax_t size) {
    testkit::write_file(p, "");
    fs::resize_file(p, size); // sparse: no real 100 MB on disk
}

// Lays out the smallest folder that find_tts_runtime accepts: a model of sufficient size with a
// regular file named speech beside it. The default size is exactly the minimum, so tests that
// leave it out still exercise the lower bound.
void tts_pack(const fs::path& folder, std::uintmax_t model_size = kTtsModelMinBytes) {
    sized_file(folder / "model.gguf", model_size);
    testkit::write_file(folder / "speech", "");
}

// The two flags act independently: in_bin moves the program into bin, and in_sensevoice picks
// where the model and tokens pair goes. With the defaults the program is at the top and the pair
// is in sensevoice.
void stt_pack(const fs::path& folder, bool in_bin = false, bool in_sensevoice = true) {
    testkit::write_file(folder / (in_bin ? "bin/sherpa-onnx-offline" : "sherpa-onnx-offline"), "");
    fs::path models = in_sensevoice ? folder / "sensevoice" : folder;
    testkit::write_file(models / "model.int8.onnx", "");
    testkit::write_file(models / "tokens.txt", "");
}

// Unsets the variables the finders read before each test, so that a real installation on the
// machine cannot decide the result. A test then sets just the ones it needs.
class Finders : public ::testing::Test {
  protected:
    void SetUp() override {
        for (auto name : {"ZARN_MODELS_DIR", "ZARN_DATA_DIR", "ZARN_SPEECH_RUNTIME", "ZARN_STT_RUNTIME",
                          "ZARN_PLEXA_BIN"}) {
            env_.unset(name);
        }
        // Some searches also look in the parent of base. Two levels down, that parent is
        // dir_/install, apart from the folders the tests create directly in dir_.
        base_ = dir_ / "install" / "runtime";
        fs::create_directories(base_);
    }
    TempDir dir_;
    ScopedEnv env_;
    fs::path base_;
};

TEST_F(Finders, TtsModelSizeAndFiles) {
    auto pack = base_ / "models" / "qwen3-tts-q5-k";
    // The pack is complete except for one missing byte, so a refusal here can come only from the
    // size check. Growing the same file by that byte makes the next call succeed, which also shows
    // that the search reads the disk again.
    tts_pack(pack, kTtsModelMinBytes - 1);
    EXPECT_FALSE(find_tts_runtime(base_));
    fs::resize_file(pack / "model.gguf", kTtsModelMinBytes);
    auto found = find_tts_runtime(base_);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->folder, pack);
    EXPECT_EQ(found->speech_exe, pack / "speech");

    fs::remove(pack / "speech");
    // The file must be removed first, because a folder cannot be created over it. A check that the
    // path merely exists would accept this pack.
    fs::create_directory(pack / "speech"); // a folder in place of the program
    EXPECT_FALSE(find_tts_runtime(base_));
}

// Candidates are added from the lowest rank to the highest and earlier packs stay in place, so
// each new winner has to beat complete rivals. ZARN_SPEECH_RUNTIME names the pack folder itself,
// while ZARN_MODELS_DIR names the folder that holds qwen3-tts-q5-k.
TEST_F(Finders, TtsCandidateOrder) {
    auto runtime_var = dir_ / "speech-runtime";
    tts_pack(runtime_var);
    env_.set("ZARN_SPEECH_RUNTIME", runtime_var.string());
    EXPECT_EQ(find_tts_runtime(base_)->folder, runtime_var);

    // The folders under base come before ZARN_SPEECH_RUNTIME...
    tts_pack(base_ / "data" / "models" / "qwen3-tts-q5-k");
    EXPECT_EQ(find_tts_runtime(base_)->folder, base_ / "data" / "models" / "qwen3-tts-q5-k");
    // ...and the parent of ZARN_DATA_DIR before those...
    env_.set("ZARN_DATA_DIR", (dir_ / "u" / "Workshops").string());
    // With ZARN_DATA_DIR at u/Workshops, the pack is looked for in u/models, beside the data
    // folder and not inside it. Workshops itself is never created, as just its parent path
    // matters.
    tts_pack(dir_ / "u" / "models" / "qwen3-tts-q5-k");
    EXPECT_EQ(find_tts_runtime(base_)->folder, dir_ / "u" / "models" / "qwen3-tts-q5-k");
    // ...and ZARN_MODELS_DIR first; blanks add nothing, a trailing blank is kept in the path.
    env_.set("ZARN_MODELS_DIR", (dir_ / "m").string());
    tts_pack(dir_ / "m" / "qwen3-tts-q5-k");
    EXPECT_EQ(find_tts_runtime(base_)->folder, dir_ / "m" / "qwen3-tts-q5-k");
    env_.set("ZARN_MODELS_DIR", "  ");
    EXPECT_EQ(find_tts_runtime(base_)->folder, dir_ / "u" / "models" / "qwen3-tts-q5-k");
    // The path now ends in a blank and names a folder that does not exist, so the complete pack in
    // m is passed over and the next candidate wins.
    env_.set("ZARN_MODELS_DIR", (dir_ / "m").string() + " ");
    EXPECT_EQ(find_tts_runtime(base_)->folder, dir_ / "u" / "models" / "qwen3-tts-q5-k");
}

// One tree grows step by step and each expectation relies on the files left by earlier steps, so
// the order of the blocks matters.
TEST_F(Finders, SttCandidates) {
    EXPECT_FALSE(find_stt_runtime(base_));

    // Program and models at the top of the parent's stt-runtime.
    auto parent_pack = base_.parent_path() / "stt-runtime";
    stt_pack(parent_pack, false, false);
    auto found = find_stt_runtime(base_);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->executable, parent_pack / "sherpa-onnx-offline");
    EXPECT_EQ(found->model, parent_pack / "model.int8.onnx");

    // base/stt-runtime comes first, but a program without a model pair does not stop the search.
    auto own = base_ / "stt-runtime";
    testkit::write_file(own / "bin" / "sherpa-onnx-offline", "");
    // This leaves base/stt-runtime with a program and half a pair, a model without tokens, so the
    // complete pack in the parent still wins.
    testkit::write_file(own / "sensevoice" / "model.int8.onnx", "");
    EXPECT_EQ(find_stt_runtime(base_)->executable, parent_pack / "sherpa-onnx-offline");
    // sensevoice without tokens.txt falls back to the pair at the top, never a mixed pair.
    testkit::write_file(own / "model.int8.onnx", "");
    testkit::write_file(own / "tokens.txt", "");
    found = find_stt_runtime(base_);
    EXPECT_EQ(found->executable, own / "bin" / "sherpa-onnx-offline");
    EXPECT_EQ(found->model, own / "model.int8.onnx");
    EXPECT_EQ(found->tokens, own / "tokens.txt");
    // Once its pair is complete, sensevoice is preferred to the equally complete pair at the top.
    testkit::write_file(own / "sensevoice" / "tokens.txt", "");
    EXPECT_EQ(find_stt_runtime(base_)->tokens, own / "sensevoice" / "tokens.txt");
    // The program at the top wins over bin.
    testkit::write_file(own / "sherpa-onnx-offline", "");
    EXPECT_EQ(find_stt_runtime(base_)->executable, own / "sherpa-onnx-offline");

    // ZARN_STT_RUNTIME is tried first.
    auto var = dir_ / "stt-var";
    stt_pack(var, true);
    env_.set("ZARN_STT_RUNTIME", var.string());
    EXPECT_EQ(find_stt_runtime(base_)->executable, var / "bin" / "sherpa-onnx-offline");
    env_.set("ZARN_STT_RUNTIME", " ");
    EXPECT_EQ(find_stt_runtime(base_)->executable, own / "sherpa-onnx-offline");
}

TEST_F(Finders, PlexaCandidates) {
    // Since base_ is itself install/runtime, this is the same path as base_/plexa. The in_base
    // path below is one level deeper, install/runtime/runtime/plexa.
    auto in_parent = base_.parent_path() / "runtime" / "plexa";
    testkit::write_file(in_parent, "");
    EXPECT_EQ(find_plexa_executable(base_), in_parent);
    auto in_base = base_ / "runtime" / "plexa";
    fs::create_directories(in_base); // a folder of that name is skipped
    EXPECT_EQ(find_plexa_executable(base_), in_parent);
    fs::remove(in_base);
    testkit::write_file(in_base, "");
    EXPECT_EQ(find_plexa_executable(base_), in_base);

    auto from_var = dir_ / "my plexa";
    testkit::write_file(from_var, "");
    // Blanks and tabs around the value are trimmed, while the space inside "my plexa" is kept.
    // ZARN_MODELS_DIR is treated differently: its trailing blank stays.
    env_.set("ZARN_PLEXA_BIN", "  " + from_var.string() + "\t");
    EXPECT_EQ(find_plexa_executable(base_), from_var);
    env_.set("ZARN_PLEXA_BIN", dir_.path().string()); // a folder: the search goes on
    EXPECT_EQ(find_plexa_executable(base_), in_base);
}

TEST_F(Finders, PlexaThirdPartyAndPath) {
    auto bin_dir = dir_ / "bin";
    testkit::write_file(bin_dir / "plexa", "");
    // PATH is replaced as a whole, so no installed plexa can be found through it. The missing
    // first folder checks that the search moves on to the next entry.
    env_.set("PATH", "/nonexistent:" + bin_dir.string());
    auto other_base = dir_ / "elsewhere";
    fs::create_directories(other_base);
    auto found = find_plexa_executable(other_base);
    // The program's own runtime folders may hold one on a developer machine; PATH comes after.
    if (found && found->parent_path().filename() == "runtime") GTEST_SKIP() << *found;
    EXPECT_EQ(found, bin_dir / "plexa");
    testkit::write_file(other_base / "third_party" / "plexa-macos" / "plexa", "");
    EXPECT_EQ(find_plexa_executable(other_base), other_base / "third_party" / "plexa-macos" / "plexa");
}

// Detection runs the fake program and takes the version from its output without the final newline.
// After the program is deleted, a second call must still give the same status, although
// find_plexa_executable, which looks at the disk again, no longer returns it.
TEST_F(Finders, PlexaStatusIsComputedOnce) {
    testkit::FakeBehaviour b;
    b.stdout_text = "plexa 0.4.4\n";
    auto program = testkit::install_fake(base_ / "runtime" / "plexa", b);
    Json status = detect_plexa_engine(base_);
    EXPECT_EQ(status["ok"], true);
    EXPECT_EQ(status["binary"], program.string());
    EXPECT_EQ(status["version"], "plexa 0.4.4");
    EXPECT_EQ(status["message"],
              fill_template("Plexa 3D 引擎就绪（{} · 零 GPU 纯 Korv 本地渲染）", {"plexa 0.4.4"}));
    fs::remove(program);
    EXPECT_EQ(detect_plexa_engine(base_), status);
    EXPECT_FALSE(find_plexa_executable(base_) == program);
}

TEST(Health, ReadyFlagsFollowTheDiskOnEveryRequest) {
    ScopedEnv env;
    for (auto name :
         {"ZARN_MODELS_DIR", "ZARN_DATA_DIR", "ZARN_SPEECH_RUNTIME", "ZARN_STT_RUNTIME", "ZARN_PLEXA_BIN"}) {
        env.unset(name);
    }
    test::TestServer server;
    // Sends a new request on each call, so successive reads can show changes. A body that is not
    // valid JSON makes value() throw and fails the test.
    auto read = [&] { return parse_json(server.get("/api/health").body).value(); };
    Json h = read();
    EXPECT_EQ(h["ok"], true);
    EXPECT_EQ(h["server"], "zarn-korv");
    EXPECT_EQ(h["version"], "2.2.79");
    EXPECT_EQ(h["uptimeSecs"], 0);
    // plexaReady is not checked at this point: PATH is left as it was, so a plexa installed on the
    // machine could already make it true.
    EXPECT_EQ(h["sttReady"], false);
    EXPECT_EQ(h["qwenReady"], false);

    // The server is already running when these files appear and the variable changes, so flags
    // fixed at start-up would stay false.
    stt_pack(server.root() / "stt");
    env.set("ZARN_STT_RUNTIME", (server.root() / "stt").string());
    tts_pack(server.root() / "models" / "qwen3-tts-q5-k");
    testkit::write_file(server.root() / "runtime" / "plexa", "");
    h = read();
    EXPECT_EQ(h["sttReady"], true);
    EXPECT_EQ(h["qwenReady"], true);
    EXPECT_EQ(h["plexaReady"], true);

    // Uptime counts whole seconds from the start instant.
    server.state()->started_at -= std::chrono::milliseconds(61'900);
    EXPECT_EQ(read()["uptimeSecs"], 61);
}

} // namespace
} // namespace zarn
