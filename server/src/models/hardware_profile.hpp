#pragma once
// The machine this server runs on, described once per process: memory, processor, graphics
// adapter, the hardware tier that the memory size gives, and the catalog rows recommended for
// that tier. The catalog route shows it; the image command line reads `memory_gb`.
//
//   std::uint64_t gib = get_hardware_profile().memory_gb;   // blocks on the first call: call it
//                                                            // from the blocking pool
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hardware_query.hpp"
#include "util/json.hpp"

namespace zarn {

struct RecommendedModel {
    std::string role; // "llm", "voice", "image"
    std::string role_label;
    std::string id;
    std::string name;
    std::string size_label;
    std::string reason;
};

struct HardwareProfile {
    std::string os;
    std::string arch;
    bool is_apple_silicon = false;
    std::string cpu_brand;
    std::uint64_t cpu_cores = 4;
    std::uint64_t memory_gb = 16; // installed memory in GiB, rounded; 16 when unknown
    std::string gpu_summary;
    std::string tier; // "high", "balanced" or "light"
    std::string tier_label;
    std::string recommended_model_id;
    std::string recommended_model_name;
    std::string recommended_model_size;
    std::string recommended_voice_model_id;
    std::string recommended_image_model_id;
    std::vector<RecommendedModel> recommended_models; // text, speech, image
    std::string secondary_model_id;
    std::string reason;

    // The 17 keys of the catalog reply's "hardware".
    Json to_json() const;
};

// The profile from one query answer "bytes|processor|adapter" (nullopt: the query could not be
// run). A garbled or partial answer falls back to the defaults value by value; an answer that is
// not UTF-8 is ignored whole. `cores` is the logical processor count (0 counts as 4).
HardwareProfile hardware_profile_from_query(std::optional<std::string_view> answer, unsigned cores);

// Queries the machine now. Never fails.
HardwareProfile detect_hardware(const HardwareSources& sources = {});

// The process's profile: the first call detects it (concurrent first callers wait for that one
// query), every later call returns a copy of the same value.
HardwareProfile get_hardware_profile();

// Tests only: the next get_hardware_profile detects again, from these sources.
void reset_hardware_profile(const HardwareSources& sources);

} // namespace zarn
