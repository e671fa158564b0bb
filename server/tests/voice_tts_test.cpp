// Text to speech: the text cleaning, the language choice, the loudness step against its golden
// file, POST /api/voice/tts with the fake speech runtime and its cache; and the cloud-voice
// settings, which only ever answer "local only".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud_tts/cloud_voice.hpp"
#include "support/run_async.hpp"
#include "support/test_server.hpp"
#include "support/voice_rig.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"
#include "voice/loudness.hpp"
#include "voice/text_to_speech.hpp"
#include "voice/tts_text.hpp"
#include "voice/voice_texts.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::TestServer;
using test::VoiceRig;

// Checks speech in three layers: the text and loudness functions called directly, the speech route
// over HTTP, and the removal of stored cloud-voice settings. The route tests install a fake
// runtime, post a text, then read the runtime's log to see how often it ran and with which
// arguments. The speech cache outlives a single test, so the route fixture clears it on both sides
// of each one. One pair of loudness files serves both layers: the fake speaks the input file and
// the route must answer with the levelled one. The cloud tests plant files first and then check
// which are left.
std::string data_file(const char* name) {
    return testkit::read_file(fs::path(ZARN_SOURCE_DIR) / "server/tests/data/loudness" / name);
}

// Here n counts copies, not bytes. An ideograph takes three bytes in UTF-8, so 280 copies make 840
// bytes, and the limit cases below hold only if the limit counts characters.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(CleanTtsText, Rules) {
    // With its full stop this makes 250 characters, and 50 more bring the text to 300. A plain cut
    // at 280 would end among the trailing ones, so the result goes back to the stop and keeps 250.
    const std::string dots249 = repeat("字", 249);
    struct Case {
        const char* what;
        std::string in;
        std::size_t limit;
        // In the ASCII row the first ten characters are "Hi. Hello ", so the question mark lies
        // past the limit and the cut falls back to "Hi.". In the pictograph row the variation
        // selector U+FE0F stays behind when its emoji is dropped, which is why the expected text
        // ends with it.
        std::string out;
    } cases[] = {
        {"white space collapsed", " 一\n\t二\u3000\u3000三  ", 280, "一 二 三"},
        {"a step marker at the start", "（2-1）访谈对象（6-2）", 280, "访谈对象"},
        {"an arrow keeps its spaces", "A → B→C", 280, "A ， B，C"},
        {"a spaced middle dot loses them", "甲 · 乙·丙", 280, "甲，乙丙"},
        {"marks and pictographs dropped", "## **重点** > `代码` _x_ ~ •✓✨🎙🎙️⏱🚀", 280,
         "重点 代码 x \uFE0F"},
        {"only marks", "**##", 280, ""},
        {"cut after the last sentence end", dots249 + "。" + repeat("后", 50), 280, dots249 + "。"},
        {"no sentence end: the limit stays whole", repeat("无", 300), 280, repeat("无", 280)},
        {"ASCII ends count too", "Hi. Hello there? no end here", 10, "Hi."},
        {"a text at the limit is not cut", repeat("满", 280), 280, repeat("满", 280)},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_tts_text(c.in, c.limit), c.out) << c.what;
}

// Both bounds must hold, and the second is strict: seven ideographs times three is 21, so 20
// letters fail and 22 pass.
TEST(CleanTtsText, EnglishNeedsThirteenLettersAndThreeTimesTheIdeographs) {
    struct Case {
        std::string text;
        bool english;
    } cases[] = {
        {"abcdefghijkl", false},                           // 12 letters
        {"abcdefghijklm", true},                           // 13
        {"abcdefghijklmnopqrst" + repeat("中", 7), false}, // 20 is not more than 21
        {"abcdefghijklmnopqrstuv" + repeat("中", 7), true},
        {"ABCDEFGHIJKLM 1234", true},
    };
    for (const auto& c : cases) EXPECT_EQ(counts_as_english(c.text), c.english) << c.text;
}

TEST(Loudness, LevelsTheSamplesExactlyAsTheGoldenFile) {
    std::string wav = data_file("input.wav");
    const std::string golden = data_file("levelled.wav");
    ASSERT_EQ(wav.size(), golden.size());
    // If the golden file equalled the input, a levelling step that did nothing would pass.
    ASSERT_NE(wav, golden);
    level_wav_loudness(wav);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary files.
    EXPECT_TRUE(wav == golden) << "the levelled samples differ from the golden file";
}

TEST(Loudness, LeavesWhatItCannotLevelUnchanged) {
    const std::string input = data_file("input.wav");
    // Overwrites bytes in a copy, so the length and the shared input stay as they were. The
    // offsets follow the plain 44-byte WAV header: 8 is the WAVE tag, 20 the format code, 34 the
    // bits per sample. Values holding a zero byte are built with an explicit length, since a bare
    // literal would end there.
    auto with = [&](std::size_t at, std::string_view bytes) {
        std::string w = input;
        w.replace(at, bytes.size(), bytes);
        return w;
    };
    std::string quiet = test::pcm_wav(16000, 1, std::string(4'000, '\0'));
    // Samples start at byte 44 and are little-endian, so setting the high byte to 0x10 gives 4096.
    // The loop touches 63 of the 2000 samples, one short of the 64 needed.
    for (std::size_t i = 44; i + 1 < quiet.size() && i < 44 + 2 * 63; i += 2)
        quiet[i + 1] = 0x10; // 63 loud samples
    // Each row breaks one condition. The "data before any format" row keeps the 12-byte RIFF start
    // and adds a data chunk of 128 bytes, long enough by itself, so the missing format is what
    // stops it. The last row is one byte under that size.
    struct Case {
        const char* what;
        std::string wav;
    } cases[] = {
        {"60 bytes", input.substr(0, 60)},
        {"a 32-bit float format",
         with(20, std::string("\x03\x00", 2)).replace(34, 2, std::string("\x20\x00", 2))},
        {"8-bit samples", with(34, std::string("\x08\x00", 2))},
        {"not WAVE", with(8, "AVI ")},
        {"fewer than 64 samples above the floor", quiet},
        {"data before any format", test::pcm_wav(16000, 1, "").substr(0, 12) + "data" +
                                       std::string("\x80\0\0\0", 4) + std::string(128, '\x40')},
        {"a data chunk under 128 bytes", test::pcm_wav(16000, 1, std::string(127, '\x40'))},
    };
    for (const auto& c : cases) {
        // Levelling works in place, so it gets a copy and the row stays available for the
        // comparison.
        std::string wav = c.wav;
        level_wav_loudness(wav);
        EXPECT_TRUE(wav == c.wav) << c.what;
    }
}

class TtsRoute : public ::testing::Test {
  protected:
    // Without this, a text spoken by an earlier test would be answered without a run, and the
    // counts of runtime calls would be off.
    void SetUp() override { clear_speech_cache(); }
    void TearDown() override { clear_speech_cache(); }
    // The behaviour is taken by value so that the standard input setting can be added to whatever
    // the test asked for. The returned paths let a test remove or disable the runtime afterwards.
    TtsRuntime install(testkit::FakeBehaviour b = {}) {
        b.env["FAKE_STDIN"] = "ignore"; // it inherits the server's standard input
        return rig_.install_speech(data_file("input.wav"), b);
    }
    test::HttpResult speak(const Json& body) { return server_.post_json("/api/voice/tts", dump_json(body)); }
    // Reads the log afresh, so its size is a running total and the last entry is the latest run.
    std::vector<testkit::FakeCall> calls() { return testkit::read_fake_log(rig_.speech_log()); }
    // The expected audio is the levelled file, so a route that passed on the runtime's raw output
    // would fail.
    static std::string levelled() { return encode_base64(data_file("levelled.wav")); }

    // Must stay above the rig, whose initialiser reads the server's base folder; members are built
    // in the order they are declared.
    TestServer server_;
    VoiceRig rig_{server_.state()->base_dir};
};

TEST_F(TtsRoute, SpeaksWithTheLocalRuntimeAndAnswersARepeatFromTheCache) {
    const TtsRuntime runtime = install();
    // The padding and capitals are there to be normalised: the runtime must receive "eric" and the
    // bare text.
    auto r = speak({{"text", "  你好  "}, {"voice", " ERIC "}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json reply = parse_json(r.body).value();
    EXPECT_EQ(reply,
              (Json{{"audioBase64", levelled()}, {"engine", "qwen3-tts-q5-k"}, {"mimeType", "audio/wav"}}));

    auto got = calls();
    ASSERT_EQ(got.size(), 1u);
    const std::vector<std::string> args = got[0].args();
    ASSERT_EQ(args.size(), 12u);
    // The output name is random, so it is taken from the arguments and put back into the expected
    // list. That comparison then covers the other eleven, and the name's folder and shape are
    // checked separately.
    const fs::path out = args[9];
    EXPECT_EQ(args, (std::vector<std::string>{"tts", (runtime.folder / "model.gguf").string(), "--voice",
                                              "eric", "--language", "zh", "--seed", "42", "-o", out.string(),
                                              "--", "你好"}));
    EXPECT_EQ(out.parent_path(), rig_.temp_dir());
    EXPECT_TRUE(out.filename().string().starts_with("zarn-") && out.filename().string().ends_with(".wav"));
    // A hyphenated UUID has 32 hex digits and 4 hyphens, so the whole name is 9 + 36 = 45
    // characters.
    EXPECT_EQ(out.filename().string().size(), std::string("zarn-.wav").size() + 36) << "a hyphenated UUID";
    EXPECT_EQ(rig_.leftovers(), std::vector<std::string>{});

    auto again = speak({{"text", "你好"}, {"voice", "eric"}});
    EXPECT_EQ(again.body, r.body);
    EXPECT_EQ(calls().size(), 1u) << "a repeat is answered from the cache";
    // The key is the voice and the cleaned text: another voice speaks anew.
    ASSERT_EQ(speak({{"text", "你好"}, {"voice", "vivian"}}).status, 200);
    EXPECT_EQ(calls().size(), 2u);
}

// A missing, unknown or non-string voice becomes "uncle_fu", and known names match in any case.
// "Twelve lets" has only ten letters, under the thirteen needed, so it is spoken as Chinese.
TEST_F(TtsRoute, VoiceAndLanguage) {
    install();
    struct Case {
        Json body;
        const char* voice;
        const char* language;
    } cases[] = {
        {{{"text", "一"}}, "uncle_fu", "zh"},
        {{{"text", "二"}, {"voice", "Narrator"}}, "uncle_fu", "zh"},
        {{{"text", "三"}, {"voice", 7}}, "uncle_fu", "zh"},
        {{{"text", "Ono Anna speaks English here."}, {"voice", "ONO_ANNA"}}, "ono_anna", "en"},
        {{{"text", "Twelve lets"}, {"voice", "dylan"}}, "dylan", "zh"},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        auto r = speak(c.body);
        ASSERT_EQ(r.status, 200) << c.body << r.body;
        auto got = calls();
        // Holds because every row has its own text; a repeated voice and text would come from the
        // cache and add no call.
        ASSERT_EQ(got.size(), ++n);
        EXPECT_EQ(got.back().args()[3], c.voice) << c.body;
        EXPECT_EQ(got.back().args()[5], c.language) << c.body;
    }
}

TEST_F(TtsRoute, ACloudVoiceFallsBackToTheLocalOne) {
    install();
    testing::internal::CaptureStderr();
    auto r = speak({{"text", "你好，各位同学"}, {"voice", "BL:longxiaochun"}});
    // The capture ends before the first ASSERT, which would otherwise leave the test with standard
    // error still redirected.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parse_json(r.body).value()["engine"], "qwen3-tts-q5-k");
    EXPECT_NE(err.find("[tts] Bailian failed, falling back to local voice: 未配置阿里云百炼 API Key\n"),
              std::string::npos)
        << err;
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].args()[3], "uncle_fu");

    // The client itself refuses at once, whatever it is given.
    auto cloud = test::run_async(cloud_tts_synthesize(rig_.dir(), "text", "bl:x", true));
    ASSERT_FALSE(cloud.has_value());
    EXPECT_EQ(cloud.error(), "未配置阿里云百炼 API Key");
}

TEST_F(TtsRoute, Failures) {
    // These rows run before any runtime is installed. The first four still get their own errors,
    // so the text is checked before the runtime is looked for. Blank text is a 400, but text that
    // only cleaning empties is a 500.
    struct Case {
        const char* what;
        Json body;
        int status;
        std::string body_text;
    } cases[] = {
        {"no object", Json::array(), 400, R"({"error":"缺少朗读文本"})"},
        {"blank text", {{"text", " \u3000\n"}}, 400, R"({"error":"缺少朗读文本"})"},
        {"text not a string", {{"text", 5}}, 400, R"({"error":"缺少朗读文本"})"},
        {"nothing left after cleaning", {{"text", "**##"}}, 500, R"({"error":"朗读文本为空"})"},
        {"no runtime",
         {{"text", "你好"}},
         503,
         R"({"code":"QWEN_TTS_NOT_INSTALLED","error":"尚未下载默认语音播报引擎 Qwen3-TTS Q5_K，请先在「模型管理」中下载。"})"},
    };
    for (const auto& c : cases) {
        auto r = speak(c.body);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.body, c.body_text) << c.what;
    }

    install({.exit_code = 3});
    auto failed = speak({{"text", "失败"}});
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, R"({"error":"Qwen3-TTS Q5_K 播报生成失败"})");

    install({.env = {{"FAKE_SPEECH_WAV", ""}}}); // exits 0 without writing its file
    auto unread = speak({{"text", "无文件"}});
    EXPECT_EQ(unread.status, 500);
    // Error 2 is "no such file": the run itself succeeded, and reading its output failed.
    EXPECT_NE(unread.body.find("os error 2"), std::string::npos) << unread.body;

    const TtsRuntime runtime = install();
    // The program is still there but may not be executed, so this is a failed start with 500 and
    // not the 503 of a runtime that is not installed.
    fs::permissions(runtime.speech_exe, fs::perms::owner_read | fs::perms::owner_write);
    auto unstarted = speak({{"text", "不能启动"}});
    EXPECT_EQ(unstarted.status, 500);
    EXPECT_NE(unstarted.body.find("os error"), std::string::npos) << unstarted.body;
    // Covers all three failed runs above: none may leave a temporary file.
    EXPECT_EQ(rig_.leftovers(), std::vector<std::string>{});
}

TEST_F(TtsRoute, ACachedTextIsAnsweredWithoutTheRuntime) {
    const TtsRuntime runtime = install();
    ASSERT_EQ(speak({{"text", "记住这句"}}).status, 200);
    fs::remove_all(runtime.folder);
    auto cached = speak({{"text", " 记住这句 "}});
    EXPECT_EQ(cached.status, 200) << cached.body;
    // A new text proves the runtime is really gone, so the 200 above can only have come from the
    // cache.
    EXPECT_EQ(speak({{"text", "新的一句"}}).status, 503);
}

TEST_F(TtsRoute, The129thTextEmptiesTheCache) {
    install();
    const fs::path base = server_.state()->base_dir;
    // Calls the synthesis directly, without HTTP. The number makes each text, and so each cache
    // key, different.
    auto say = [&](int i) {
        return synthesize_speech_blocking(base, "第 " + std::to_string(i) + " 句", "uncle_fu");
    };
    for (int i = 1; i <= 128; ++i) ASSERT_TRUE(say(i).has_value()) << i;
    ASSERT_EQ(calls().size(), 128u);
    ASSERT_TRUE(say(1).has_value());
    EXPECT_EQ(calls().size(), 128u) << "128 entries all kept";
    // The cache is full at 128 entries, so this one clears it and is then stored alone.
    ASSERT_TRUE(say(129).has_value());
    EXPECT_EQ(calls().size(), 129u);
    ASSERT_TRUE(say(129).has_value());
    EXPECT_EQ(calls().size(), 129u) << "the new entry is kept";
    ASSERT_TRUE(say(2).has_value());
    EXPECT_EQ(calls().size(), 130u) << "the older entries were dropped with the whole map";
}

class CloudVoice : public ::testing::Test {
  protected:
    // The settings file sits beside the workshops folder, not in it.
    fs::path settings() const { return server_.state()->workshops_dir.parent_path() / "cloud-voice.json"; }
    fs::path key_file(const fs::path& home) const { return home / ".zarn" / "dashscope.env"; }
    // Plants both files, so that a test can tell which of them a request removes.
    void plant() {
        testkit::write_file(settings(), R"({"apiKey":"sk-old"})");
        testkit::write_file(key_file(rig_.home()), "DASHSCOPE_API_KEY=sk-old\n");
    }

    TestServer server_;
    VoiceRig rig_{server_.state()->base_dir};
};

// This GET changes the disk: it deletes the settings file, and the reply says not configured
// although a key was stored there.
TEST_F(CloudVoice, StatusRemovesTheSettingsFile) {
    plant();
    auto r = server_.get("/api/voice/cloud");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"configured":false,"localOnly":true})");
    EXPECT_FALSE(fs::exists(settings()));
    EXPECT_TRUE(fs::exists(key_file(rig_.home()))) << "a status read leaves the key file to the post";
}

TEST_F(CloudVoice, APostedKeyIsRefusedAndNeverStored) {
    const std::string secret = "sk-live-2f9c1e";
    plant();
    auto r = server_.post_json("/api/voice/cloud", dump_json(Json{{"apiKey", "  " + secret + " "}}));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"免费本地版仅支持本地离线语音模型，不支持保存云端 API Key"})");
    EXPECT_FALSE(fs::exists(settings()));
    EXPECT_FALSE(fs::exists(key_file(rig_.home())));
    // Searches both trees for the key without its padding, which finds a trimmed or an untrimmed
    // copy in any regular file.
    for (const fs::path& top : {rig_.dir(), server_.root()}) {
        for (const auto& e : fs::recursive_directory_iterator(top)) {
            if (e.is_regular_file()) {
                EXPECT_EQ(testkit::read_file(e.path()).find(secret), std::string::npos) << e.path();
            }
        }
    }
}

TEST_F(CloudVoice, NoKeyAnswersTheStatusAfterRemovingBothFiles) {
    // None of these bodies holds a usable key: a blank one, a number, and three with no key at
    // all. They get 200 instead of the refusal, yet the files still go.
    for (const std::string body :
         {R"({"apiKey":"   "})", R"({"apiKey":42})", R"([1,2])", R"("text")", "{}"}) {
        // Planted again for each body, because the post before it deleted both files.
        plant();
        auto r = server_.post_json("/api/voice/cloud", body);
        EXPECT_EQ(r.status, 200) << body;
        EXPECT_EQ(r.body, R"({"configured":false,"localOnly":true})") << body;
        EXPECT_FALSE(fs::exists(settings())) << body;
        EXPECT_FALSE(fs::exists(key_file(rig_.home()))) << body;
    }
}

TEST_F(CloudVoice, HomeComesBeforeUserProfile) {
    const fs::path profile = rig_.dir() / "profile";
    testkit::write_file(key_file(profile), "x");
    rig_.env().set("USERPROFILE", profile.string());
    plant();
    // With both variables set only the file under HOME goes. The refusal text comes back even
    // though no key was passed in.
    EXPECT_EQ(clear_cloud_voice_key(server_.state()->workshops_dir), voice_text::kCloudKeyRefused);
    EXPECT_FALSE(fs::exists(key_file(rig_.home())));
    EXPECT_TRUE(fs::exists(key_file(profile)));

    // With HOME gone the same call falls back to USERPROFILE and removes the file it left before.
    rig_.env().unset("HOME");
    (void)clear_cloud_voice_key(server_.state()->workshops_dir);
    EXPECT_FALSE(fs::exists(key_file(profile)));
}

// The parent of "/" is "/" itself, so there is no folder beside it to use, and the settings file
// is looked for in the working folder.
TEST(CloudVoiceFolder, ARootWorkshopsFolderMeansTheWorkingFolder) {
    testkit::TempDir dir("zarn-cloud-cwd");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    testkit::write_file(dir / "cloud-voice.json", "{}");
    const Json status = cloud_voice_status("/");
    // The working folder belongs to the whole process, so it is put back before any check and
    // before the temporary folder is deleted.
    fs::current_path(before);
    EXPECT_EQ(status, (Json{{"configured", false}, {"localOnly", true}}));
    EXPECT_FALSE(fs::exists(dir / "cloud-voice.json"));
}

} // namespace
} // namespace zarn
