/*
 * Sets up private folders and environment for the voice tests, installs fake recogniser, speech
 * and Python programs, and makes sample audio. Both constructors end in set_up, which creates the
 * folders that the install methods and leftovers then work in. Each install method fixes the kind
 * of fake, keeps a log the caller chose or fills in the rig's own, writes the files that go with
 * the program, and returns the paths a test needs.
 */
#include "support/voice_rig.hpp"

#include <cstdlib>

#include "voice/voice_timings.hpp"

namespace zarn::test {

namespace fs = std::filesystem;

// dir_ must be declared before base_, which is built from its path.
VoiceRig::VoiceRig() : base_(dir_ / "base") {
    set_up();
}

VoiceRig::VoiceRig(fs::path base_dir) : base_(std::move(base_dir)) {
    set_up();
}

void VoiceRig::set_up() {
    fs::create_directories(base_);
    fs::create_directories(temp_dir());
    fs::create_directories(home());
    fs::create_directories(kept_pieces());
    env_.set("TMPDIR", temp_dir().string());
    env_.set("HOME", home().string());
    for (auto name :
         {"ZARN_STT_RUNTIME", "ZARN_SPEECH_RUNTIME", "ZARN_MODELS_DIR", "ZARN_DATA_DIR", "USERPROFILE"})
        env_.unset(name);
}

VoiceRig::~VoiceRig() {
    set_voice_timings({});
}

SttRuntime VoiceRig::install_recogniser(testkit::FakeBehaviour b) {
    b.kind = "sherpa-onnx-offline";
    if (!b.log) b.log = recogniser_log();
    if (!b.env.contains("FAKE_SHERPA_KEEP")) b.env["FAKE_SHERPA_KEEP"] = kept_pieces().string();
    const fs::path folder = base_ / "stt-runtime";
    testkit::write_file(folder / "sensevoice" / "model.int8.onnx", "model");
    testkit::write_file(folder / "sensevoice" / "tokens.txt", "tokens");
    testkit::install_fake(folder / "sherpa-onnx-offline", b);
    return {folder / "sherpa-onnx-offline", folder / "sensevoice" / "model.int8.onnx",
            folder / "sensevoice" / "tokens.txt"};
}

TtsRuntime VoiceRig::install_speech(std::string wav, testkit::FakeBehaviour b) {
    b.kind = "speech";
    if (!b.log) b.log = speech_log();
    testkit::write_file(dir_ / "speech-out.wav", wav);
    if (!b.env.contains("FAKE_SPEECH_WAV")) b.env["FAKE_SPEECH_WAV"] = (dir_ / "speech-out.wav").string();
    const fs::path folder = base_ / "models" / "qwen3-tts-q5-k";
    fs::create_directories(folder);
    testkit::write_file(folder / "model.gguf", "");
    // Extends the empty file to the minimum size, so no model-sized buffer has to be written.
    fs::resize_file(folder / "model.gguf", kTtsModelMinBytes);
    testkit::install_fake(folder / "speech", b);
    return {folder, folder / "speech"};
}

fs::path VoiceRig::install_python(testkit::FakeBehaviour b) {
    b.kind = "duplex-python";
    if (!b.log) b.log = python_log();
    testkit::write_file(base_ / "voice" / "minicpm_o_server.py", "# the service\n");
    const fs::path python = testkit::install_fake(dir_ / "bin" / "python", b);
    std::string path = (dir_ / "bin").string();
    // The fake's folder comes first, so a lookup of python finds it ahead of an installed one,
    // while other programs are still found on the inherited PATH.
    if (const char* inherited = std::getenv("PATH")) {
        path += ':';
        path += inherited;
    }
    env_.set("PATH", path);
    return python;
}

std::vector<std::string> VoiceRig::leftovers(std::string_view prefix) const {
    std::vector<std::string> names;
    std::error_code ec;
    // With ec, a missing folder gives an empty list instead of an exception.
    for (const auto& e : fs::directory_iterator(temp_dir(), ec)) {
        std::string name = e.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    return names;
}

std::string pcm_wav(std::uint32_t rate, std::uint16_t channels, std::string_view pcm) {
    auto u32 = [](std::string& s, std::uint32_t v) {
        // Lowest byte first, as WAV needs: 16000 (0x3E80) becomes 80 3E 00 00.
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto u16 = [](std::string& s, std::uint16_t v) {
        s.push_back(static_cast<char>(v));
        s.push_back(static_cast<char>(v >> 8));
    };
    std::string w = "RIFF";
    // Counts everything after this field, 36 more header bytes plus the samples, so 100 bytes of
    // PCM give 136.
    u32(w, static_cast<std::uint32_t>(pcm.size() + 36));
    w += "WAVEfmt ";
    u32(w, 16);
    u16(w, 1);
    u16(w, channels);
    u32(w, rate);
    u32(w, rate * channels * 2);
    u16(w, static_cast<std::uint16_t>(channels * 2));
    u16(w, 16);
    w += "data";
    u32(w, static_cast<std::uint32_t>(pcm.size()));
    w.append(pcm);
    return w;
}

std::string pcm_bytes(std::size_t bytes) {
    std::string out(bytes, '\0');
    // The i / 251 term shifts the pattern so that it does not repeat every 256 bytes: byte 0 is 0,
    // but byte 256 is (1792 + 1) & 0xFF = 1.
    for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return out;
}

} // namespace zarn::test
