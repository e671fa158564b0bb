// Speech to text: the byte-level audio helpers, the recogniser's output readings, and POST
// /api/voice/stt with the fake recogniser, the real ffmpeg and recordings made by espeak-ng
// and sox.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "support/run_async.hpp"
#include "support/test_server.hpp"
#include "support/voice_rig.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"
#include "voice/sensevoice.hpp"
#include "voice/speech_to_text.hpp"
#include "voice/stt_audio.hpp"
#include "voice/voice_texts.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::pcm_bytes;
using test::pcm_wav;
using test::TestServer;
using test::VoiceRig;
using testkit::FakeBehaviour;

// Lowest byte first, as RIFF stores its numbers: 16000 is 0x3E80 and becomes 80 3E 00 00.
std::string u32le(std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

// A given size is written in place of the real one, to build heads that claim more than they hold.
// No pad byte is added after an odd body; the caller has to append it.
std::string chunk(std::string_view name, std::string_view body, std::optional<std::uint32_t> size = {}) {
    return std::string(name) + u32le(size.value_or(static_cast<std::uint32_t>(body.size()))) +
           std::string(body);
}

// "RIFF" + size + "WAVE" followed by the chunks.
std::string riff(std::string_view chunks) {
    // The size field counts the four bytes of "WAVE" but not the eight before them: one 24-byte
    // format chunk gives 28.
    return "RIFF" + u32le(static_cast<std::uint32_t>(chunks.size() + 4)) + "WAVE" + std::string(chunks);
}

// Builds the 16-byte format body for 16-bit samples. With its 8-byte head and the 12 bytes of the
// RIFF head it ends at byte 36, so a data chunk right after it has its samples from byte 44. The
// high bytes of the channel count and frame size are fixed at zero, so it fits small counts alone.
std::string fmt16(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate) {
    std::string b;
    b += std::string{static_cast<char>(tag), static_cast<char>(tag >> 8)};
    b += std::string{static_cast<char>(channels), 0};
    b += u32le(rate) + u32le(rate * 2 * channels);
    b += std::string{static_cast<char>(2 * channels), 0, 16, 0};
    return b;
}

// An unknown head is reported as m4a, so that value means either a real match or no match. An MPEG
// frame starts with eleven set bits: FF E0 has them, FF DF lacks the last one.
TEST(SttAudio, KindsFromTheFirstBytes) {
    // Keeps the short heads from being judged by their length.
    const std::string pad(48, 'x');
    struct Case {
        // A std::string, since several heads contain zero bytes, at which a plain C string would
        // end.
        std::string head;
        AudioKind kind;
    } cases[] = {
        {"RIFF\0\0\0\0WAVE"s, AudioKind::wav},
        {"RIFF\0\0\0\0AVI "s, AudioKind::m4a}, // RIFF without WAVE: unknown
        {"\0\0\0\x20"
         "ftypM4A "s,
         AudioKind::m4a},
        {"ID3\x04", AudioKind::mp3},
        {"\xFF\xFB\x90", AudioKind::mp3},
        {"\xFF\xE0", AudioKind::mp3},
        {"\xFF\xDF", AudioKind::m4a},
        {"\x1A\x45\xDF\xA3", AudioKind::webm},
        {"fLaC", AudioKind::flac},
        {"OggS", AudioKind::ogg},
        {"#!AMR\n", AudioKind::amr},
        {"#!AMR-WB\n", AudioKind::m4a},
        {"hello", AudioKind::m4a},
    };
    for (const auto& c : cases) {
        std::string bytes = c.head + pad;
        EXPECT_EQ(sniff_audio_kind(bytes), c.kind) << c.head;
    }
    EXPECT_EQ(audio_extension(AudioKind::webm), "webm");
    EXPECT_EQ(audio_extension(AudioKind::amr), "amr");
}

// Decides whether a recording can skip the conversion: format tag 1, one channel, 16 kHz. A header
// without samples still passes, because the amount of audio is judged elsewhere.
TEST(SttAudio, ReadyPcmIsDecidedByTheFixedHeaderFields) {
    EXPECT_TRUE(is_ready_pcm_wav(pcm_wav(16000, 1, "")));
    EXPECT_FALSE(is_ready_pcm_wav(pcm_wav(44100, 1, "")));
    EXPECT_FALSE(is_ready_pcm_wav(pcm_wav(16000, 2, "")));
    // Tag 3 means floating-point samples in a WAV, so matching channels and rate aren't enough.
    EXPECT_FALSE(is_ready_pcm_wav(riff(chunk("fmt ", fmt16(3, 1, 16000)))));
    // Cut in the middle of the bits-per-sample field, which takes bytes 34 and 35.
    EXPECT_FALSE(is_ready_pcm_wav(pcm_wav(16000, 1, "").substr(0, 35)));
}

// The walk goes from chunk to chunk by their sizes until it meets "data". Chunks start at even
// offsets, so the 3-byte LIST needs its pad byte skipped before the next head can be read.
TEST(SttAudio, DataChunkWalk) {
    const std::string pcm = pcm_bytes(100);
    const std::string fmt = chunk("fmt ", fmt16(1, 1, 16000));
    struct Case {
        const char* what;
        std::string wav;
        // Empty when the walk finds no samples. That includes a file whose data chunk comes after
        // an empty chunk, because a size of zero ends the walk.
        std::optional<std::string> data;
    } cases[] = {
        {"canonical", pcm_wav(16000, 1, pcm), pcm},
        {"a list chunk first", riff(fmt + chunk("LIST", "abc") + std::string(1, '\0') + chunk("data", pcm)),
         pcm},
        {"size past the end is cut", riff(fmt + chunk("data", pcm, 1'000'000)), pcm},
        {"an empty chunk ends the walk", riff(fmt + chunk("junk", "") + chunk("data", pcm)), std::nullopt},
        {"an empty data chunk ends it too", riff(fmt + chunk("data", "") + chunk("data", pcm)), std::nullopt},
        {"no data chunk", riff(fmt + chunk("LIST", std::string(40, 'x'))), std::nullopt},
        {"not RIFF", "RIFX" + pcm_wav(16000, 1, pcm).substr(4), std::nullopt},
        {"44 bytes are too few", pcm_wav(16000, 1, ""), std::nullopt},
        {"a head running past the end", riff(fmt + chunk("LIST", std::string(30, 'x')) + "dat"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = wav_data_chunk(c.wav);
        // An ASSERT, so that the expected value isn't read when the two disagree about there being
        // one.
        ASSERT_EQ(found.has_value(), c.data.has_value()) << c.what;
        if (found) {
            EXPECT_EQ(std::string(*found), *c.data) << c.what;
        }
    }
}

TEST(SttAudio, PieceFilesAndLanguage) {
    const std::string pcm = pcm_bytes(10);
    // 46 is the 10 bytes of samples plus 36: "WAVE", the 24-byte format chunk and the 8-byte data
    // head.
    std::string expected = "RIFF" + u32le(46) + "WAVEfmt " + u32le(16);
    expected +=
        std::string("\x01\x00\x01\x00", 4) + u32le(16000) + u32le(32000) + std::string("\x02\x00\x10\x00", 4);
    expected += "data" + u32le(10) + pcm;
    EXPECT_EQ(pcm_wav_file(pcm), expected);

    struct Case {
        // A second of 16 kHz mono 16-bit sound takes 32,000 bytes, so a piece of 800,000 lasts 25
        // seconds and a minute gives 25 + 25 + 10. A tail under 1,600 bytes, 50 ms, is dropped:
        // 1,599 left over make no piece, 1,600 do.
        std::size_t bytes;
        std::vector<std::size_t> sizes;
    } cases[] = {
        {1'920'000, {800'000, 800'000, 320'000}},
        {800'000 + 1'599, {800'000}},
        {800'000 + 1'600, {800'000, 1'600}},
        {3'200, {3'200}},
    };
    for (const auto& c : cases) {
        const std::string data = pcm_bytes(c.bytes);
        std::vector<std::size_t> sizes;
        std::size_t at = 0;
        for (auto piece : pcm_pieces(data)) {
            // The pieces point into the caller's buffer, one right after the other, so the buffer
            // has to outlive them.
            EXPECT_EQ(piece.data(), data.data() + at);
            at += piece.size();
            sizes.push_back(piece.size());
        }
        EXPECT_EQ(sizes, c.sizes) << c.bytes;
    }

    // Blanks around the hint and its case don't matter, and a region after a hyphen is ignored.
    // "en_us" has an underscore and so falls to "auto", like a language other than these two.
    const std::pair<const char*, const char*> langs[] = {
        {"zh", "zh"},     {"ZH-tw", "zh"}, {" zh-cn", "zh"}, {"EN-us ", "en"},  {"en-GB", "en"},
        {"auto", "auto"}, {"ja", "auto"},  {"", "auto"},     {"en_us", "auto"},
    };
    for (auto [hint, lang] : langs) EXPECT_EQ(recognition_language(hint), lang) << hint;
}

TEST(SenseVoiceOutput, TagsAndTheTwoReadings) {
    // Closed markers are removed wherever they stand, and the ends are trimmed afterwards. A "<|"
    // without its "|>" stays as text.
    const std::pair<const char*, const char*> tags[] = {
        {"<|zh|><|NEUTRAL|><|Speech|><|withitn|>大家好。", "大家好。"},
        {"  a<|x|>b  ", "ab"},
        {"open <|never closed", "open <|never closed"},
        {"<|a|>x<|b", "x<|b"},
        {"<|zh|>", ""},
    };
    for (auto [in, out] : tags) EXPECT_EQ(strip_sensevoice_tags(in), out) << in;

    // Serves as the name to look for in the tool's output.
    const fs::path piece = "/tmp/zarn-stt-abc-p1.wav";
    // The first JSON line with a "text" wins. Without one, the text is the first useful line after
    // the one naming the piece, by full path or file name; blank lines, dashes and the tool's
    // thread and timing lines are passed over. The line ending in "}x" isn't valid JSON, so it's
    // read the second way, as plain text.
    struct Case {
        const char* what;
        std::string output;
        std::string text;
    } cases[] = {
        {"json line, other keys ignored",
         "x\n{\"lang\":\"<|en|>\",\"text\":\"<|en|><|HAPPY|>Hi there.\",\"tokens\":[1]}\r\nmore",
         "Hi there."},
        {"first json line with a text wins", "{\"a\":1}\n{\"text\":\"one\"}\n{\"text\":\"two\"}", "one"},
        {"the line after the piece's path",
         "/tmp/zarn-stt-abc-p1.wav\n----\nnum threads: 4\n\n <|zh|>你好 \n", "你好"},
        {"or after its file name",
         "decoding zarn-stt-abc-p1.wav now\nElapsed seconds: 1\nReal time factor: x\nsaid", "said"},
        {"a json object there", "/tmp/zarn-stt-abc-p1.wav\n{\"text\":\"<|zh|>好\" }x\n",
         "{\"text\":\"好\" }x"},
        {"nothing names the piece", "----\nhello\n", ""},
        {"nothing after it", "text\n/tmp/zarn-stt-abc-p1.wav\n----\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sensevoice_piece_text(c.output, piece), c.text) << c.what;
}

// The status is chosen from the wording of the message, so rewording an error can change it. The
// Chinese words for a failed decoding give 400, even inside the recogniser's own output, while
// "bad base64" in English doesn't.
TEST(SttFailureStatus, FourHundredOnlyForDecodingFaults) {
    EXPECT_EQ(speech_to_text_failure_status("音频 Base64 解码失败：Invalid padding"), 400);
    EXPECT_EQ(speech_to_text_failure_status("SenseVoice 离线识别返回错误 (exit code: 1): 解码失败"), 400);
    EXPECT_EQ(speech_to_text_failure_status("SenseVoice 离线识别返回错误 (exit code: 1): bad base64"), 500);
    EXPECT_EQ(speech_to_text_failure_status(voice_text::kUndecodableAudio), 500);
}

// Recordings made by the real programs, once for the whole suite.
class SttRoute : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite. The recordings are shared, so the tests must
    // only read them.
    static void SetUpTestSuite() {
        audio_ = new testkit::TempDir("zarn-stt-audio");
        const fs::path raw = *audio_ / "speech.wav";
        // ASSERT needs a function returning void, which the lambda is. A failure leaves the
        // lambda, not the set-up around it.
        auto run = [](std::vector<std::string> argv) {
            auto r = testkit::run_program({.argv = std::move(argv)});
            ASSERT_TRUE(r.ok()) << r.error << r.err;
        };
        run({"espeak-ng", "-w", raw.string(), "Hello from the workshop table. We test the speech pieces."});
        // The speech is repeated and then cut to exactly 60 seconds, 60 * 32,000 = 1,920,000 bytes
        // of samples, which the piece sizes below rely on.
        run({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", (*audio_ / "minute.wav").string(),
             "repeat", "30", "trim", "0", "60"});
        // Wrong in rate and channels, so it is a WAV that needs converting.
        run({"sox", raw.string(), "-r", "44100", "-c", "2", "-b", "16", (*audio_ / "stereo.wav").string(),
             "trim", "0", "2"});
        run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", raw.string(), "-t", "2",
             (*audio_ / "speech.mp3").string()});
        // Long enough that its text goes to the raw file piece by piece as it is decoded.
        run({"sox", raw.string(), "-r", "8000", "-c", "1", "-b", "16", (*audio_ / "long8k.wav").string(),
             "repeat", "30", "trim", "0", "60"});
        // The reference for the long recording: the server's converted samples must match these
        // byte for byte, so both conversions have to aim at the same format.
        run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", (*audio_ / "long8k.wav").string(), "-ar",
             "16000", "-ac", "1", "-c:a", "pcm_s16le", (*audio_ / "long8k-converted.wav").string()});
    }
    static void TearDownTestSuite() {
        delete audio_;
        audio_ = nullptr;
    }
    static std::string audio(const char* name) { return audio_->read(name); }

    test::HttpResult post(const Json& body) { return server_.post_json("/api/voice/stt", dump_json(body)); }
    // Without a language the key is left out of the body altogether, which is not the same as
    // sending an empty one.
    test::HttpResult post_audio(std::string_view bytes, const char* lang = nullptr) {
        Json body{{"audioBase64", encode_base64(bytes)}};
        if (lang) body["lang"] = lang;
        return post(body);
    }
    std::vector<testkit::FakeCall> calls() { return testkit::read_fake_log(rig_.recogniser_log()); }
    // The pieces the recogniser was given, in the order it got them.
    std::vector<std::string> pieces() {
        // The server removes its piece files after use, so the bytes come from the copies the fake
        // recogniser kept, found by the file name in its last argument.
        std::vector<std::string> out;
        for (const auto& c : calls())
            out.push_back(testkit::read_file(rig_.kept_pieces() / fs::path(c.argv.back()).filename()));
        return out;
    }

    static testkit::TempDir* audio_;
    TestServer server_;
    VoiceRig rig_{server_.state()->base_dir};
};

testkit::TempDir* SttRoute::audio_ = nullptr;

TEST_F(SttRoute, AMinuteOfSpeechIsCutIntoThreePiecesAndJoined) {
    // One line of text for each run of the recogniser, handed out in order.
    const SttRuntime runtime =
        rig_.install_recogniser({.env = {{"FAKE_SHERPA_TEXTS", "first\nsecond\nthird"}}});
    const std::string wav = audio("minute.wav");
    auto r = post_audio(wav);
    ASSERT_EQ(r.status, 200) << r.body;
    // The texts are joined by a line break, written here as the JSON escape.
    EXPECT_EQ(r.body, R"({"ok":true,"text":"first\nsecond\nthird"})");

    auto got = calls();
    ASSERT_EQ(got.size(), 3u);
    const std::string pcm(*wav_data_chunk(wav));
    ASSERT_EQ(pcm.size(), 1'920'000u);
    auto kept = pieces();
    const std::size_t sizes[] = {800'000, 800'000, 320'000};
    for (std::size_t i = 0; i < 3; ++i) {
        const fs::path file = got[i].argv.back();
        EXPECT_EQ(file.parent_path(), rig_.temp_dir());
        EXPECT_TRUE(file.filename().string().starts_with("zarn-stt-")) << file;
        EXPECT_TRUE(file.filename().string().ends_with("-p" + std::to_string(i) + ".wav")) << file;
        // Piece i starts at i * 800,000, so the last one covers 1,600,000 to 1,920,000, with a
        // header of its own for its shorter length.
        EXPECT_EQ(kept[i], pcm_wav_file(std::string_view(pcm).substr(i * 800'000, sizes[i]))) << i;
        // No language was sent, and the recogniser is told "zh". That differs from an empty or
        // unknown hint, which reads as "auto".
        EXPECT_EQ(got[i].args(), (std::vector<std::string>{
                                     "--sense-voice-model=" + runtime.model.string(),
                                     "--tokens=" + runtime.tokens.string(), "--sense-voice-use-itn=true",
                                     "--sense-voice-language=zh", "--num-threads=4", file.string()}));
        // The tool runs in its own folder, not in the server's working directory.
        EXPECT_EQ(got[i].cwd, runtime.executable.parent_path());
    }
    // All three pieces carry one request token.
    auto token = [](const std::string& path) { return path.substr(0, path.rfind("-p")); };
    // The token is what stands before the last "-p" in the path. The first and last piece are
    // compared, and the loop has already checked their numbers.
    EXPECT_EQ(token(got[0].argv.back()), token(got[2].argv.back()));
    // A ready 16 kHz mono WAV is neither written nor converted: only its pieces were, and they are gone.
    EXPECT_EQ(rig_.leftovers(), std::vector<std::string>{});
}

TEST_F(SttRoute, OtherRecordingsGoThroughTheRealFfmpeg) {
    rig_.install_recogniser({.env = {{"FAKE_SHERPA_TEXTS", "heard"}}});
    for (const char* name : {"speech.mp3", "stereo.wav"}) {
        // Emptied for each recording, so that the count and the pieces below belong to this one.
        testkit::write_file(rig_.recogniser_log(), "");
        auto r = post_audio(audio(name), "EN-us ");
        ASSERT_EQ(r.status, 200) << name << r.body;
        EXPECT_EQ(r.body, R"({"ok":true,"text":"heard"})");
        auto got = calls();
        ASSERT_EQ(got.size(), 1u) << name;
        // The fourth argument, after the model, the tokens and the number setting. The hint
        // arrives trimmed and shortened.
        EXPECT_EQ(got[0].args()[3], "--sense-voice-language=en");
        // About two seconds of 16 kHz mono PCM, in the canonical piece header.
        const std::string piece = pieces().at(0);
        const std::size_t pcm = piece.size() - 44;
        // 64,000 bytes give or take 3,200, a tenth of a second, because MP3 coding doesn't keep
        // the exact length.
        EXPECT_NEAR(static_cast<double>(pcm), 2.0 * 32'000, 0.1 * 32'000) << name;
        // The header depends on the length of the samples and not on their values, so zeros of the
        // same length give the expected one.
        EXPECT_EQ(piece.substr(0, 44), pcm_wav_file(std::string(pcm, '\0')).substr(0, 44)) << name;
        EXPECT_EQ(rig_.leftovers(), std::vector<std::string>{}) << name;
    }
}

// A long recording to convert is never held decoded whole: what reaches ffmpeg, the faults named
// and the unconverted fallback must be those of the whole upload.
TEST_F(SttRoute, LongRecordingsToConvertGoToFfmpegAsTheyAreDecoded) {
    rig_.install_recogniser({.env = {{"FAKE_SHERPA_TEXTS", "a\nb\nc"}}});
    const std::string wav = audio("long8k.wav");
    const std::string text = encode_base64(wav);
    // Fails early if the recording turns out too short for this test. 60 seconds at 8 kHz are
    // 960,000 bytes, about 1.28 million characters of base64.
    ASSERT_GT(text.size(), 1u << 20);
    auto r = post(Json{{"audioBase64", "data:audio/wav;base64," + text}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"ok":true,"text":"a\nb\nc"})");
    std::string sent;
    // Dropping the 44-byte headers and joining the rest gives back the converted stream, so no
    // sample may be lost or doubled at a cut.
    for (const auto& p : pieces()) sent += p.substr(44);
    EXPECT_EQ(sent, *wav_data_chunk(audio("long8k-converted.wav")));
    EXPECT_EQ(rig_.leftovers(), std::vector<std::string>{});

    testkit::write_file(rig_.recogniser_log(), "");
    // The offsets count characters of the whole text, not of the part being decoded. In "Zh==" the
    // h leaves bits set that the padding says are unused ("Zg==" would be valid), and it stands
    // third from the end.
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    } faults[] = {
        {"a symbol far into the text", text.substr(0, 1'200'000) + "!" + text.substr(1'200'001),
         "音频 Base64 解码失败：Invalid symbol 33, offset 1200000."},
        {"bad padding at its end", text.substr(0, text.size() - 4) + "Zh==",
         "音频 Base64 解码失败：Invalid last symbol 104, offset " + std::to_string(text.size() - 3) + "."},
    };
    for (const auto& c : faults) {
        auto bad = post(Json{{"audioBase64", c.text}});
        EXPECT_EQ(bad.status, 400) << c.what;
        EXPECT_EQ(bad.body, dump_json(Json{{"error", c.error}})) << c.what;
        // By the time a late fault is met, part of the recording may already have been written;
        // that file must go as well.
        EXPECT_EQ(rig_.leftovers(), std::vector<std::string>{}) << c.what;
    }
    // A faulty upload must not reach the recogniser, even if its beginning decoded well.
    EXPECT_EQ(calls().size(), 0u);

    // Without ffmpeg the WAV's own samples are cut, unconverted.
    rig_.env().set("PATH", (rig_.dir() / "empty").string());
    auto raw = post(Json{{"audioBase64", text}});
    ASSERT_EQ(raw.status, 200) << raw.body;
    sent.clear();
    for (const auto& p : pieces()) sent += p.substr(44);
    // 960,000 bytes are cut into 800,000 and 160,000, and joined again they are the upload's own
    // samples.
    EXPECT_EQ(sent, *wav_data_chunk(wav));
    EXPECT_EQ(rig_.leftovers(), std::vector<std::string>{});
}

// The fallback needs samples that can be cut out of the file as they are. A WAV has them; an MP3
// doesn't and is refused with 500, since the upload itself was not at fault.
TEST_F(SttRoute, WithoutFfmpegAWavIsSentAsItIsAndOtherKindsAreRefused) {
    rig_.install_recogniser({.env = {{"FAKE_SHERPA_TEXTS", "raw"}}});
    rig_.env().set("PATH", (rig_.dir() / "empty").string());
    const std::string stereo = audio("stereo.wav");
    // Two seconds of 44.1 kHz stereo are sent on as they came, without a change of rate or
    // channels.
    auto r = post_audio(stereo);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string data(*wav_data_chunk(stereo));
    auto kept = pieces();
    std::string sent;
    for (const auto& p : kept) sent += p.substr(44);
    EXPECT_EQ(sent, data);

    auto mp3 = post_audio(audio("speech.mp3"));
    EXPECT_EQ(mp3.status, 500);
    EXPECT_EQ(mp3.body, dump_json(Json{{"error", voice_text::kUndecodableAudio}}));
    EXPECT_EQ(rig_.leftovers(), std::vector<std::string>{});
}

// Less than 3,200 bytes of samples, a tenth of a second, gives a successful answer with an empty
// text, and the recogniser isn't started.
TEST_F(SttRoute, EmptyAnswersBeforeAnyRecognition) {
    rig_.install_recogniser();
    // The two heads and the format body fill the first 44 bytes, the last 8 being the empty
    // chunk's head. What follows is the data head and its samples, 8 + 3,300 = 3,308 bytes, enough
    // to be recognised.
    const std::string empty_chunk_wav =
        riff(chunk("fmt ", fmt16(1, 1, 16000)) + chunk("junk", "") + chunk("data", pcm_bytes(3'300)));
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"44 bytes", pcm_wav(16000, 1, "")},
        {"3,199 bytes of PCM", pcm_wav(16000, 1, pcm_bytes(3'199))},
        // Without a data chunk the bytes after byte 44 are taken: 3,191 of them here.
        {"3,199 bytes after the header",
         riff(chunk("fmt ", fmt16(1, 1, 16000)) + chunk("LIST", pcm_bytes(3'191)))},
    };
    for (const auto& c : cases) {
        auto r = post_audio(c.bytes);
        EXPECT_EQ(r.status, 200) << c.what << r.body;
        EXPECT_EQ(r.body, R"({"ok":true,"text":""})") << c.what;
    }
    EXPECT_EQ(calls().size(), 0u);

    // An empty chunk between "fmt " and "data" hides the data chunk: everything after byte 44 is
    // PCM, chunk heads included.
    auto r = post_audio(empty_chunk_wav);
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(pieces().at(0).substr(44), empty_chunk_wav.substr(44));
    EXPECT_EQ(rig_.leftovers(), std::vector<std::string>{});
}

// Faults in the request are answered with 400 and never start the recogniser. The blank row
// includes the wide ideographic space, so trimming has to know more than ASCII.
TEST_F(SttRoute, RequestFaults) {
    // 8,000 bytes are a quarter of a second, well above the least amount, so a valid upload does
    // reach the recogniser.
    const std::string wav = pcm_wav(16000, 1, pcm_bytes(8'000));
    const std::string b64 = encode_base64(wav);
    struct Case {
        const char* what;
        Json body;
        int status;
        std::string error_start;
    } cases[] = {
        {"no body object", Json::array(), 400, std::string(voice_text::kMissingAudio)},
        {"no audio", Json::object(), 400, std::string(voice_text::kMissingAudio)},
        {"audio not a text", Json{{"audioBase64", 5}}, 400, std::string(voice_text::kMissingAudio)},
        {"blank audio", Json{{"audioBase64", " \n\u3000"}}, 400, std::string(voice_text::kMissingAudio)},
        {"a line break inside", Json{{"audioBase64", b64.substr(0, 40) + "\n" + b64.substr(40)}}, 400,
         "音频 Base64 解码失败：Invalid symbol 10, offset 40."},
    };
    // Installed so that a missing runtime can't be the cause of the errors below.
    rig_.install_recogniser();
    for (const auto& c : cases) {
        auto r = post(c.body);
        EXPECT_EQ(r.status, c.status) << c.what << r.body;
        auto error = parse_json(r.body).value().value("error", "");
        EXPECT_TRUE(error.starts_with(c.error_start)) << c.what << ": " << error;
    }
    EXPECT_EQ(calls().size(), 0u);

    // A data URL is cut after its first ";base64,"; plain base64 is decoded whole.
    auto url = post(Json{{"audioBase64", "data:audio/webm;codecs=opus;base64," + encode_base64(wav)}});
    // The address calls the content webm while the bytes are a WAV; the declared type and its
    // codecs part don't get in the way.
    EXPECT_EQ(url.status, 200) << url.body;
    EXPECT_EQ(calls().size(), 1u);
}

// No recogniser is installed here, so its absence is the error an upload gets once it has passed
// the earlier checks.
TEST_F(SttRoute, NoRuntimeAndOversizedText) {
    auto r = post_audio(pcm_wav(16000, 1, pcm_bytes(8'000)));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, dump_json(Json{{"error", voice_text::kSttRuntimeMissing}}));

    // Checked before the runtime is looked for and before any decoding.
    Json body{{"audioBase64", std::string(kAudioTextLimit + 1, 'A')}};
    // One character over the limit gives the size error even though the runtime is missing too,
    // which shows the order of the two checks.
    auto big = test::run_async(speech_to_text(server_.state()->base_dir, std::move(body)));
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().status, 500);
    EXPECT_EQ(big.error().message, voice_text::kAudioTooLarge);
    // The limit is measured after trimming: with its four blanks this text is over it, yet it gets
    // as far as the missing runtime.
    Json exact{{"audioBase64", "  " + std::string(kAudioTextLimit, 'A') + "  "}};
    auto at_limit = test::run_async(speech_to_text(server_.state()->base_dir, std::move(exact)));
    ASSERT_FALSE(at_limit.has_value());
    EXPECT_EQ(at_limit.error().message, voice_text::kSttRuntimeMissing);
}

TEST_F(SttRoute, RecogniserReadingsAndFailures) {
    // Cut into 800,000, 800,000 and 200,000 bytes, so that there is a middle piece to be silent or
    // to fail.
    const std::string three = pcm_wav(16000, 1, pcm_bytes(1'800'000));
    // The middle piece says only markers: its text is empty and left out of the join.
    rig_.install_recogniser(
        {.env = {{"FAKE_SHERPA_TEXTS", "<|zh|><|NEUTRAL|>一。\n<|zh|><|EMO_UNKNOWN|>\n三。"}}});
    auto r = post_audio(three, "auto");
    ASSERT_EQ(r.status, 200) << r.body;
    // One line break between the two texts, not two: the empty piece leaves no blank line.
    EXPECT_EQ(r.body, R"({"ok":true,"text":"一。\n三。"})");
    EXPECT_EQ(calls().at(0).args()[3], "--sense-voice-language=auto");

    // A tool that prints no JSON: the line after the piece's name.
    testkit::write_file(rig_.recogniser_log(), "");
    rig_.install_recogniser({.env = {{"FAKE_SHERPA_TEXTS", "甲\n乙\n丙"}, {"FAKE_SHERPA_STYLE", "plain"}}});
    r = post_audio(three);
    EXPECT_EQ(r.body, R"({"ok":true,"text":"甲\n乙\n丙"})");

    // An error quotes the last four lines of the tool's error output, joined by " | " and without
    // carriage returns. The 400 of the second row comes from the words in that output, not from
    // exit code 2.
    struct Case {
        const char* what;
        std::string stderr_text;
        std::string exit_code;
        int status;
        std::string error;
    } cases[] = {
        {"exit 1 with the last four lines", "l1\nl2\nl3\nl4\r\nl5\nl6\n", "1", 500,
         "SenseVoice 离线识别返回错误 (exit code: 1): l3 | l4 | l5 | l6"},
        {"a decoding fault in its words", "wav 解码失败\n", "2", 400,
         "SenseVoice 离线识别返回错误 (exit code: 2): wav 解码失败"},
    };
    for (const auto& c : cases) {
        testkit::write_file(rig_.recogniser_log(), "");
        // The failing piece is counted from 0, so "1" is the middle one and two runs are logged.
        rig_.install_recogniser({.env = {{"FAKE_SHERPA_TEXTS", "a\nb\nc"},
                                         {"FAKE_SHERPA_FAIL_PIECE", "1"},
                                         {"FAKE_SHERPA_FAIL_STDERR", c.stderr_text},
                                         {"FAKE_SHERPA_FAIL_EXIT", c.exit_code}}});
        auto f = post_audio(three);
        EXPECT_EQ(f.status, c.status) << c.what;
        EXPECT_EQ(f.body, dump_json(Json{{"error", c.error}})) << c.what;
        EXPECT_EQ(calls().size(), 2u) << c.what << ": the third piece is not run";
        // The pieces must be removed after a failure as well as after a success.
        EXPECT_EQ(rig_.leftovers(), std::vector<std::string>{}) << c.what;
    }

    // A recogniser that cannot be started.
    const fs::path exe = server_.state()->base_dir / "stt-runtime" / "sherpa-onnx-offline";
    testkit::write_file(exe, "not a program");
    // Takes away the execute bit, so the file is there but the system refuses to run it.
    fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);
    auto s = post_audio(three);
    EXPECT_EQ(s.status, 500);
    EXPECT_TRUE(
        parse_json(s.body).value()["error"].get<std::string>().starts_with("启动 SenseVoice 离线识别失败："))
        << s.body;
    // Files prepared for a run that never began are removed too.
    EXPECT_EQ(rig_.leftovers(), std::vector<std::string>{});
}

} // namespace
} // namespace zarn
