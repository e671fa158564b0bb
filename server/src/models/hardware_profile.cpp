/*
 * Turns one text answer about the machine into a hardware profile and keeps it for the whole
 * process. The answer is split into memory, processor and adapter; memory alone picks the tier,
 * and the tier picks the main model and the explanatory texts. The first request runs the query
 * under a mutex and publishes the result through an atomic pointer, so later requests copy it
 * without locking. A reset swaps the query sources and clears the pointer, which makes the next
 * request detect again.
 */
#include "models/hardware_profile.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include "models/catalog.hpp"
#include "models/model_texts.hpp"
#include "util/text.hpp"

namespace zarn {

namespace {

// An unsigned 64-bit decimal with an optional leading "+"; nothing on anything else.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // Checked after the sign is removed, so a lone "+" is no number.
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Exact overflow test: 18446744073709551615 still passes, but with a last digit of 6 the
        // bound drops to 1844674407370955160, below the value held, and the text is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Bytes to GiB, to the nearest integer, halves away from zero.
std::uint64_t round_gib(std::uint64_t bytes) {
    constexpr std::uint64_t gib = 1ULL << 30;
    // Rounds on the remainder, since adding half a GiB first could wrap near the maximum.
    // 25,232,932,864 bytes are 23.5 GiB and give 24, which is enough for the high tier.
    return bytes / gib + (bytes % gib >= gib / 2 ? 1 : 0);
}

} // namespace

Json HardwareProfile::to_json() const {
    Json models = Json::array();
    for (const auto& m : recommended_models) {
        models.push_back({{"role", m.role},
                          {"roleLabel", m.role_label},
                          {"id", m.id},
                          {"name", m.name},
                          {"sizeLabel", m.size_label},
                          {"reason", m.reason}});
    }
    return Json{{"os", os},
                {"arch", arch},
                {"isAppleSilicon", is_apple_silicon},
                {"cpuBrand", cpu_brand},
                {"cpuCores", cpu_cores},
                {"memoryGb", memory_gb},
                {"gpuSummary", gpu_summary},
                {"tier", tier},
                {"tierLabel", tier_label},
                {"recommendedModelId", recommended_model_id},
                {"recommendedModelName", recommended_model_name},
                {"recommendedModelSize", recommended_model_size},
                {"recommendedVoiceModelId", recommended_voice_model_id},
                {"recommendedImageModelId", recommended_image_model_id},
                {"recommendedModels", std::move(models)},
                {"secondaryModelId", secondary_model_id},
                {"reason", reason}};
}

// Defaults are filled in first and replaced only by usable parts of the answer. The tier is chosen
// after that, since it and the summary text need the final memory and processor values.
HardwareProfile hardware_profile_from_query(std::optional<std::string_view> answer, unsigned cores) {
    namespace t = model_text;
    HardwareProfile p;
    p.os = os_name();
    p.arch = build_arch();
    p.cpu_cores = cores == 0 ? 4 : cores;
    p.gpu_summary = std::string(t::kGpuDefault);
    std::string cpu_name;

    // Checked as a whole before splitting, because parts of it are copied into texts that to_json
    // hands out.
    if (answer && is_valid_utf8(*answer)) {
        std::vector<std::string_view> parts;
        std::string_view rest = trim(*answer);
        while (true) {
            std::size_t bar = rest.find('|');
            // The last part has no bar after it and takes the rest. Even an empty answer gives one
            // part, so parts[0] exists; parts after the third are ignored.
            parts.push_back(rest.substr(0, bar));
            if (bar == std::string_view::npos) break;
            rest.remove_prefix(bar + 1);
        }
        // An unreadable number keeps the default of 16, which lands in the balanced tier.
        if (auto bytes = parse_u64(trim(parts[0]))) p.memory_gb = round_gib(*bytes);
        if (parts.size() >= 2) cpu_name = std::string(trim(parts[1]));
        if (parts.size() >= 3 && !trim(parts[2]).empty()) p.gpu_summary = std::string(trim(parts[2]));
    }

    // A missing or blank processor name is replaced by a text made of system, architecture and
    // core count.
    p.cpu_brand = cpu_name.empty()
                      ? fill_template(t::kCpuBrandFallback, {p.os, p.arch, std::to_string(p.cpu_cores)})
                      : cpu_name;

    const std::string gb = std::to_string(p.memory_gb);
    // The small model stands for the light and balanced tiers; only the high branch replaces it.
    const CatalogEntry* model = &small_model_entry();
    std::string_view model_reason;
    std::string_view image_reason;
    // Whole GiB decide: 24 and up is high, 0 to 13 is light, and 14 to 23 is balanced.
    if (p.memory_gb >= 24) {
        p.tier = "high";
        p.tier_label = std::string(t::kTierHighLabel);
        model = &large_model_entry();
        model_reason = t::kTierHighModelReason;
        image_reason = t::kTierHighImageReason;
        p.reason = fill_template(t::kTierHighSummary, {p.cpu_brand, gb});
    } else if (p.memory_gb <= 13) {
        p.tier = "light";
        p.tier_label = std::string(t::kTierLightLabel);
        model_reason = t::kTierLightModelReason;
        image_reason = t::kTierLightImageReason;
        p.reason = fill_template(t::kTierLightSummary, {p.cpu_brand, gb, t::kSmallModelText});
    } else {
        p.tier = "balanced";
        p.tier_label = std::string(t::kTierBalancedLabel);
        model_reason = t::kTierBalancedModelReason;
        image_reason = t::kTierBalancedImageReason;
        p.reason = fill_template(t::kTierBalancedSummary, {p.cpu_brand, gb, t::kSmallModelText});
    }
    p.recommended_model_id = model->id;
    p.recommended_model_name = model->name;
    p.recommended_model_size = model->size_label;
    p.recommended_voice_model_id = std::string(kTtsModelId);
    p.recommended_image_model_id = std::string(kImageModelId);
    p.secondary_model_id = std::string(kSmallModelId);
    // The speech and image entries are fixed texts of the profile (equal to their rows' texts).
    p.recommended_models = {
        {"llm", std::string(t::kRoleLlm), model->id, model->name, model->size_label,
         std::string(model_reason)},
        {"voice", std::string(t::kRoleVoice), std::string(kTtsModelId), std::string(t::kNameTts),
         std::string(t::kSizeTts), std::string(t::kVoiceReason)},
        {"image", std::string(t::kRoleImage), std::string(kImageModelId), std::string(t::kNameFlux),
         std::string(t::kSizeFlux), std::string(image_reason)},
    };
    return p;
}

// A poor answer needs no error path here, because the parser falls back to its defaults.
HardwareProfile detect_hardware(const HardwareSources& sources) {
    const std::string answer = query_hardware_text(sources);
    return hardware_profile_from_query(answer, logical_processor_count());
}

namespace {

// Written once under the mutex, then only read. A reset (tests) keeps the old value alive, since
// a reader may still be copying it.
std::atomic<const HardwareProfile*> g_profile{nullptr};
// Guards g_sources, g_profiles and every store to g_profile; loads of the pointer may skip it.
std::mutex g_profile_mutex;
HardwareSources g_sources;
// Owns each profile ever published. The separate allocations keep their addresses when the vector
// grows, so the atomic pointer stays valid.
std::vector<std::unique_ptr<const HardwareProfile>> g_profiles;

} // namespace

HardwareProfile get_hardware_profile() {
    // The acquire pairs with the release store below, so a reader that sees the pointer also sees
    // the filled fields.
    if (const HardwareProfile* p = g_profile.load(std::memory_order_acquire)) return *p;
    std::lock_guard lock(g_profile_mutex);
    // Looked at again because another caller may have finished detecting while this one waited for
    // the lock.
    if (const HardwareProfile* p = g_profile.load(std::memory_order_acquire)) return *p;
    // The query runs with the mutex held, so other first callers and a reset wait for it.
    g_profiles.push_back(std::make_unique<const HardwareProfile>(detect_hardware(g_sources)));
    g_profile.store(g_profiles.back().get(), std::memory_order_release);
    return *g_profiles.back();
}

void reset_hardware_profile(const HardwareSources& sources) {
    std::lock_guard lock(g_profile_mutex);
    g_sources = sources;
    // Cleared under the same lock as the sources, so the next detection cannot use the old ones.
    g_profile.store(nullptr, std::memory_order_release);
}

} // namespace zarn
