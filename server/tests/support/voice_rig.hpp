#pragma once
// What the voice tests stand on: a base folder (its own or a TestServer's), the product's temp
// folder of its own, a home folder, no speech runtime variables inherited, and fakes of the
// recogniser (testing/fakes/sherpa-onnx-offline), the speech runtime (testing/fakes/speech) and
// the duplex service's python (testing/fakes/duplex-python) where the product looks for them.
//
//   VoiceRig rig(server.state()->base_dir);
//   rig.install_recogniser({.env = {{"FAKE_SHERPA_TEXTS", "a\nb"}}});
//   auto calls = testkit::read_fake_log(rig.recogniser_log());
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fake_program.hpp"
#include "support/scoped_env.hpp"
#include "temp_dir.hpp"
#include "voice/speech_runtime.hpp"

namespace zarn::test {

class VoiceRig {
  public:
    VoiceRig();                                        // base folder inside the rig
    explicit VoiceRig(std::filesystem::path base_dir); // a TestServer's base folder
    ~VoiceRig();

    const std::filesystem::path& base_dir() const { return base_; }
    const std::filesystem::path& dir() const { return dir_.path(); }
    // The folder the product writes its temporary files to (its TMPDIR).
    std::filesystem::path temp_dir() const { return dir_ / "tmp"; }
    std::filesystem::path home() const { return dir_ / "home"; }
    ScopedEnv& env() { return env_; }

    // The recogniser in base/stt-runtime (model and tokens in its sensevoice folder).
    SttRuntime install_recogniser(testkit::FakeBehaviour behaviour = {});
    std::filesystem::path recogniser_log() const { return dir_ / "sherpa.jsonl"; }
    // A folder the recogniser copies every piece it is given into.
    std::filesystem::path kept_pieces() const { return dir_ / "pieces"; }

    // The speech runtime in base/models/qwen3-tts-q5-k (a sparse model file of the least size
    // that counts), writing `wav` to its "-o" path.
    TtsRuntime install_speech(std::string wav, testkit::FakeBehaviour behaviour = {});
    std::filesystem::path speech_log() const { return dir_ / "speech.jsonl"; }

    // `python` in a folder put first on PATH, and the service script in base/voice.
    std::filesystem::path install_python(testkit::FakeBehaviour behaviour = {});
    std::filesystem::path python_log() const { return dir_ / "python.jsonl"; }

    // Names in the temp folder that start with `prefix`.
    std::vector<std::string> leftovers(std::string_view prefix = "zarn") const;

  private:
    void set_up();
    testkit::TempDir dir_{"zarn-voice"};
    std::filesystem::path base_;
    ScopedEnv env_;
};

// A RIFF/WAVE file of 16-bit PCM with the canonical 44-byte header.
std::string pcm_wav(std::uint32_t rate, std::uint16_t channels, std::string_view pcm);
// `bytes` bytes of 16-bit samples (a saw tooth, so no two pieces look alike).
std::string pcm_bytes(std::size_t bytes);

} // namespace zarn::test
