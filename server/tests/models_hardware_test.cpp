// The hardware profile: the query answer parser with its tiers and fallbacks, the Linux query
// over canned /proc and /sys files, and the once-per-process cache.
#include <gtest/gtest.h>

#include <thread>

#include "fake_program.hpp"
#include "models/catalog.hpp"
#include "models/hardware_profile.hpp"
#include "models/model_texts.hpp"
#include "temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

// One raw answer of the form "bytes|processor|adapter" and the profile fields it must lead to.
struct QueryCase {
    const char* answer; // nullptr: the query could not run
    std::uint64_t memory_gb;
    const char* tier;
    const char* cpu_brand; // "" : the os/arch/cores fallback
    const char* gpu;       // "" : the default text
};

TEST(HardwareProfile, QueryAnswersGiveMemoryTierAndNames) {
    const std::string fallback_cpu = os_name() + " " + build_arch() + " (8 核)";
    // Memory is bytes divided by 1073741824 and rounded: 14495514624 is 13.5 and gives 14. The
    // rows put 8 and 13 in light, 14 and 16 in balanced, 24 in high. Fields are trimmed, a leading
    // plus is accepted and a fourth field is ignored. Unusable memory gives 16 but keeps the
    // names, while bytes that are not UTF-8 discard the whole answer, even its valid 8 GiB.
    const QueryCase cases[] = {
        {"17179869184|Intel X|NVIDIA Y", 16, "balanced", "Intel X", "NVIDIA Y"},
        {"  25769803776 | Xeon |  RTX  \r\n", 24, "high", "Xeon", "RTX"},
        {"14495514624|A|B", 14, "balanced", "A", "B"}, // 13.5 GiB rounds up to 14
        {"13958643712|A|B", 13, "light", "A", "B"},
        {"abc|Intel X|NVIDIA Y", 16, "balanced", "Intel X", "NVIDIA Y"},
        {"8589934592|A", 8, "light", "A", ""},
        {"8589934592||", 8, "light", "", ""},
        {"+8589934592|A|B|extra", 8, "light", "A", "B"},
        {"18446744073709551616|A|B", 16, "balanced", "A", "B"}, // overflow keeps 16
        {"-1|A|B", 16, "balanced", "A", "B"},
        {"8589934592|Ryzen|\xff\xfe", 16, "balanced", "", ""}, // not UTF-8: every default
        {"", 16, "balanced", "", ""},
        {nullptr, 16, "balanced", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer ? c.answer : "(no answer)");
        std::optional<std::string_view> answer;
        // A null row leaves the optional unset, which keeps "the query did not run" apart from "it
        // answered nothing".
        if (c.answer) answer = c.answer;
        HardwareProfile p = hardware_profile_from_query(answer, 8);
        EXPECT_EQ(p.memory_gb, c.memory_gb);
        EXPECT_EQ(p.tier, c.tier);
        EXPECT_EQ(p.cpu_brand, *c.cpu_brand ? std::string(c.cpu_brand) : fallback_cpu);
        EXPECT_EQ(p.gpu_summary, *c.gpu ? std::string(c.gpu) : std::string(model_text::kGpuDefault));
    }
    // A core count of zero is replaced by 4.
    EXPECT_EQ(hardware_profile_from_query("1|A|B", 0).cpu_cores, 4u);
}

TEST(HardwareProfile, TiersRecommendTheirRowsWithTheirTexts) {
    HardwareProfile high = hardware_profile_from_query("25769803776|Intel X|G", 8);
    EXPECT_EQ(high.recommended_model_id, large_model_entry().id);
    EXPECT_EQ(high.recommended_model_name, "Qwen3.5 9B · Q4_K_M");
    EXPECT_EQ(high.recommended_model_size, "约 6.6 GB");
    EXPECT_EQ(high.tier_label, model_text::kTierHighLabel);
    // The sentence is built from the parsed processor name and the rounded memory, so "Intel X"
    // and 24 come from the query above.
    EXPECT_EQ(high.reason,
              "检测到本机为 Intel X · 24 GB 内存，算力充裕。推荐安装 Qwen3.5 9B（文本）+ Qwen3-TTS "
              "Q5_K（语音播报）+ FLUX.2 Klein 4B Q4（图片）全套旗舰本地模型。");

    HardwareProfile balanced = hardware_profile_from_query("17179869184|X|G", 8);
    EXPECT_EQ(balanced.recommended_model_id, "ollama:qwen3.5:4b");
    EXPECT_TRUE(
        balanced.reason.starts_with("检测到本机为 X · 16 GB 内存，推荐安装 Qwen3.5 4B（约 3.4 GB）（文本）"))
        << balanced.reason;
    EXPECT_TRUE(balanced.reason.ends_with("均衡组合。"));
    HardwareProfile light = hardware_profile_from_query("8589934592|X|G", 8);
    EXPECT_TRUE(light.reason.ends_with("（图片）组合。"));
    EXPECT_EQ(light.recommended_models[0].reason, model_text::kTierLightModelReason);
    EXPECT_EQ(light.recommended_models[2].reason, model_text::kTierLightImageReason);

    Json j = balanced.to_json();
    // The count pins the whole set of keys: adding or dropping one in to_json() must be matched
    // here.
    EXPECT_EQ(j.size(), 17u);
    EXPECT_EQ(j["memoryGb"], 16);
    EXPECT_EQ(j["isAppleSilicon"], false);
    EXPECT_EQ(j["secondaryModelId"], "ollama:qwen3.5:4b");
    EXPECT_EQ(j["recommendedVoiceModelId"], "qwen3-tts-q5-k");
    EXPECT_EQ(j["recommendedImageModelId"], "flux2-klein-4b");
    ASSERT_EQ(j["recommendedModels"].size(), 3u);
    // The object is compared as a whole, so an extra or missing key fails too, while the spacing
    // of the literal does not matter.
    EXPECT_EQ(
        j["recommendedModels"][0],
        Json::parse(
            R"({"id":"ollama:qwen3.5:4b","name":"Qwen3.5 4B","reason":"主流内存黄金档位，流畅响应且保证高质量中文工作坊引导。",
                              "role":"llm","roleLabel":"文本大模型","sizeLabel":"约 3.4 GB"})"));
    EXPECT_EQ(j["recommendedModels"][1]["reason"], model_text::kVoiceReason);
    EXPECT_EQ(j["recommendedModels"][2]["name"], model_text::kNameFlux);
    EXPECT_EQ(j["recommendedModels"][2]["reason"], model_text::kTierBalancedImageReason);
}

// A canned /proc and /sys: the sources of the Linux query.
struct CannedMachine {
    // The paths from sources() point into this folder, so the machine must outlive each query made
    // with them. A source does not exist until a test writes it.
    TempDir dir;
    HardwareSources sources() const {
        HardwareSources s;
        s.meminfo = dir / "proc/meminfo";
        s.cpuinfo = dir / "proc/cpuinfo";
        s.drm = dir / "sys/class/drm";
        s.lspci = "";
        return s;
    }
    // The value is in units of 1024 bytes, as in the real file: 16777216 becomes 17179869184 in
    // the query's answer.
    void meminfo(std::string_view kib) const {
        dir.write("proc/meminfo",
                  std::string("MemTotal:       ") + std::string(kib) + " kB\nMemFree: 1 kB\n");
    }
    void card(std::string_view name, std::string_view vendor, std::string_view device) const {
        dir.write("sys/class/drm/" + std::string(name) + "/device/vendor", std::string(vendor) + "\n");
        dir.write("sys/class/drm/" + std::string(name) + "/device/device", std::string(device) + "\n");
    }
};

TEST(HardwareQuery, ReadsMemoryProcessorAndAdapter) {
    CannedMachine m;
    m.meminfo("16777216"); // 16 GiB
    // The processor name comes from the first "model name" line. Its '|' must become '/', since
    // '|' separates the fields and would push " x" into the adapter's place.
    m.dir.write("proc/cpuinfo",
                "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7 | x\n"
                "processor\t: 1\nmodel name\t: other\n");
    m.card("card1", "0x10de", "0x2204");
    m.card("card0", "0x8086", "0x9a49");
    // A connector entry sits beside the cards and has no device folder. It must not be taken for
    // an adapter, and card0 is reported although card1 was written first.
    m.dir.write("sys/class/drm/card0-HDMI-A-1/status", "connected\n");
    EXPECT_EQ(query_hardware_text(m.sources()), "17179869184|Intel(R) Core(TM) i7 / x|Intel GPU (8086:9a49)");

    HardwareProfile p = detect_hardware(m.sources());
    EXPECT_EQ(p.memory_gb, 16u);
    EXPECT_EQ(p.tier, "balanced");
    EXPECT_EQ(p.gpu_summary, "Intel GPU (8086:9a49)");

    // lspci names the adapter when it is there.
    testkit::FakeBehaviour lspci;
    // The host bridge line is passed over. From the VGA line the slot, the class and the trailing
    // revision are cut, leaving just the adapter's name.
    lspci.stdout_text =
        "00:02.0 Host bridge: Intel Corporation Device 9a14\n"
        "01:00.0 VGA compatible controller: NVIDIA Corporation GA102 [GeForce RTX 3090] (rev a1)\n";
    HardwareSources with_lspci = m.sources();
    with_lspci.lspci = testkit::install_fake(m.dir / "bin/lspci", lspci);
    EXPECT_EQ(query_hardware_text(with_lspci),
              "17179869184|Intel(R) Core(TM) i7 / x|NVIDIA Corporation GA102 [GeForce RTX 3090]");
}

TEST(HardwareQuery, MissingOrBrokenSourcesLeaveValuesEmpty) {
    CannedMachine m;
    // Both separators stay even when all three values are empty, so the parser still finds each
    // field at its position.
    EXPECT_EQ(query_hardware_text(m.sources()), "||");
    HardwareProfile p = detect_hardware(m.sources());
    EXPECT_EQ(p.memory_gb, 16u);
    EXPECT_EQ(p.gpu_summary, model_text::kGpuDefault);

    m.meminfo("lots");
    // An empty vendor without a device file gives no adapter, and "lots" gives no memory, so the
    // answer is the same as with no sources at all.
    m.dir.write("sys/class/drm/card0/device/vendor", "");
    EXPECT_EQ(query_hardware_text(m.sources()), "||");

    // A lister that fails or outlives its bound leaves the adapter to /sys.
    m.card("card0", "0x1002", "0x73bf");
    testkit::FakeBehaviour slow;
    // The program would sleep for 20 s against a limit of 200 ms, so its text must never appear in
    // the answer.
    slow.sleep = std::chrono::seconds(20);
    slow.stdout_text = "01:00.0 VGA compatible controller: never seen\n";
    HardwareSources s = m.sources();
    s.lspci = testkit::install_fake(m.dir / "bin/lspci", slow);
    s.time_limit = std::chrono::milliseconds(200);
    EXPECT_EQ(query_hardware_text(s), "||AMD GPU (1002:73bf)");
}

TEST(HardwareProfile, ConcurrentFirstCallsQueryOnce) {
    CannedMachine m;
    m.meminfo("33554432"); // 32 GiB
    testkit::FakeBehaviour lspci;
    lspci.log = m.dir / "lspci.jsonl";
    // The delay keeps the first query running while the other threads ask, so a cache that did not
    // make them wait would start a second program.
    lspci.sleep = std::chrono::milliseconds(200);
    lspci.stdout_text = "01:00.0 3D controller: Card\n";
    HardwareSources s = m.sources();
    s.lspci = testkit::install_fake(m.dir / "bin/lspci", lspci);
    // Clears any cached profile and sets the sources for the next query. Without it an earlier
    // test's result could be returned.
    reset_hardware_profile(s);

    std::vector<HardwareProfile> seen(4);
    std::vector<std::thread> threads;
    // Each thread writes its own element, and the vector is not resized after this, so the
    // references stay valid without a lock.
    for (auto& out : seen) threads.emplace_back([&out] { out = get_hardware_profile(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(testkit::read_fake_log(m.dir / "lspci.jsonl").size(), 1u);
    for (const auto& p : seen) {
        EXPECT_EQ(p.tier, "high");
        EXPECT_EQ(p.gpu_summary, "Card");
    }
    EXPECT_EQ(get_hardware_profile().memory_gb, 32u);
    // The count is still one after a later call, so the profile comes from the cache and not from
    // a new query.
    EXPECT_EQ(testkit::read_fake_log(m.dir / "lspci.jsonl").size(), 1u);
    // The sources point into a folder that goes away with this test, so the process-wide state is
    // put back to the default ones.
    reset_hardware_profile({});
}

} // namespace
} // namespace zarn
