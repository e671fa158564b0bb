#pragma once
// One script run as a transaction: on failure the scene is put back exactly as it was (parts,
// scalars, checkpoints, undo stack); on success the earlier state goes on the undo stack and
// every part is checked once more for the report.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

struct Scene;

enum class Dialect : std::uint8_t { Pipe = 0, Compact = 1 };

struct EvalReport {
    bool ok = true;
    double elapsed_ms = 0.0;
    std::map<std::string, MeshStats> parts;
    std::string diff;
    std::vector<std::string> warnings;
    std::string text;  // lines joined with "\n", no final line feed
};

// The error is the executor's text unchanged.
plexa::expected<EvalReport, std::string> eval_script(Scene& scene, Dialect dialect, std::string_view source);

// The one-line JSON object of a report: ok, elapsed_ms, parts, diff, warnings, text.
std::string eval_report_json(const EvalReport& report);

} // namespace plexa
