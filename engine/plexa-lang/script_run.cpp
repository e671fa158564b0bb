/*
 * Runs a script against a scene and turns the outcome into a report, as text or JSON. eval_script
 * measures the parts and saves the scene, runs the chosen dialect, then either restores what it
 * saved or measures each part again. The second measurement feeds the checks, the part lines and
 * the diff against the first. A script error and a failed check are different outcomes: the error
 * undoes the run, while the check only clears `ok` and leaves the changed scene in place.
 */
#include "plexa-lang/script_run.hpp"

#include <chrono>
#include <cmath>

#include "plexa-core/boolean/self_intersection.hpp"
#include "plexa-core/boolean/shell_overlap.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/scene.hpp"
#include "plexa-core/snapshot.hpp"
#include "plexa-lang/compact_dialect.hpp"
#include "plexa-lang/interpreter.hpp"
#include "plexa-lang/token.hpp"

namespace plexa {

namespace {

using Status = plexa::expected<void, std::string>;

// The compact dialect takes the source directly, while the pipe dialect is lexed in full first, so
// a lexing error comes back before any statement has run. The tokens refer into `source`, which
// therefore has to stay alive until run_pipe returns.
Status run_dialect(Scene& scene, Dialect dialect, std::string_view source) {
    if (dialect == Dialect::Compact) return run_compact(scene, source);
    auto tokens = lex_pipe(source);
    if (!tokens) return plexa::unexpected(std::move(tokens.error()));
    PipeInterpreter interp(std::move(*tokens), scene);
    return run_pipe(interp);
}

const char* yes_no(bool b) { return b ? "true" : "false"; }

// The final checks of one part; warnings go to the report, `ok` is cleared for real defects.
void final_checks(const std::string& name, const Mesh& mesh, const MeshStats& s, EvalReport& report) {
    // Dividing by area to the power 1.5 makes the ratio independent of size: a cube of edge 1
    // gives 1 / 6^1.5, about 0.068, and one of edge 10 gives 1000 / 600^1.5, the same value. A
    // single threshold thus catches nearly flat parts at any scale. Using the signed volume also
    // rejects parts whose volume is negative, and a zero area, which would make the ratio NaN or
    // infinite, fails the conditions below.
    const double area15 = std::pow(s.surface_area, 1.5);
    const double ratio = s.signed_volume / area15;
    const bool solid = s.watertight && s.consistent_winding && s.non_manifold_edges == 0 && s.nan_verts == 0 &&
                       std::isfinite(s.signed_volume) && std::isfinite(s.surface_area) && s.surface_area > 0 &&
                       std::isfinite(ratio) && ratio > 1e-9;
    if (!solid) {
        report.warnings.push_back(fill_message("part '{}' invalid solid (WT={} CW={} NM={} B={} vol={:.3e})",
                                               {name, yes_no(s.watertight), yes_no(s.consistent_winding),
                                                std::to_string(s.non_manifold_edges), std::to_string(s.boundary_edges),
                                                format_exp(s.volume, 3)}));
        report.ok = false;
    }
    const std::string components = std::to_string(s.components);
    bool run_self_check = true;
    // One component has no other shell to overlap, so it goes straight to the self-intersection
    // check. With several, that check runs only if the shell check finished and found nothing;
    // otherwise the part gets just the shell warning.
    if (s.components > 1) {
        const CheckOutcome o = check_shell_overlap(mesh);
        if (o == CheckOutcome::Found) {
            report.warnings.push_back(fill_message("part '{}' has overlapping/self-intersecting shells ({} components; use union=true)", {name, components}));
            report.ok = false;
            run_self_check = false;
        } else if (o == CheckOutcome::BudgetExceeded) {
            // An exceeded budget means the answer is unknown, so it warns but leaves `ok` as it
            // is.
            report.warnings.push_back(fill_message("part '{}': shell overlap check skipped, work budget exceeded ({} shells too densely interleaved to verify)", {name, components}));
            run_self_check = false;
        }
    }
    if (run_self_check) {
        const CheckOutcome o = check_self_intersection_budgeted(mesh);
        if (o == CheckOutcome::Found) {
            report.warnings.push_back(fill_message("part '{}' has a self-intersecting surface (faces pass through each other)", {name}));
            report.ok = false;
        } else if (o == CheckOutcome::BudgetExceeded) {
            report.warnings.push_back(fill_message("part '{}': self-intersection check skipped, work budget exceeded", {name}));
        }
    }
    // Slivers are reported as a warning only and don't clear `ok`.
    if (s.degenerate_faces > 0)
        report.warnings.push_back(fill_message("part '{}' has {} micro-sliver faces", {name, std::to_string(s.degenerate_faces)}));
}

// WT in this line combines watertightness with consistent winding, unlike the warning in
// final_checks, which lists them separately as WT and CW.
std::string part_line(const std::string& name, const MeshStats& s) {
    std::string line = fill_message("- {}: V={} F={} WT={} NM={} B={} g={} vol={:.3} bbox=[{:.2},{:.2},{:.2}]..[{:.2},{:.2},{:.2}] size=[{:.2},{:.2},{:.2}]",
                                    {name, std::to_string(s.verts), std::to_string(s.faces),
                                     s.watertight && s.consistent_winding ? "ok" : "BAD",
                                     std::to_string(s.non_manifold_edges), std::to_string(s.boundary_edges),
                                     std::to_string(s.genus), format_fixed(s.volume, 3),
                                     format_fixed(s.bbox_min[0], 2), format_fixed(s.bbox_min[1], 2),
                                     format_fixed(s.bbox_min[2], 2), format_fixed(s.bbox_max[0], 2),
                                     format_fixed(s.bbox_max[1], 2), format_fixed(s.bbox_max[2], 2),
                                     format_fixed(s.size[0], 2), format_fixed(s.size[1], 2),
                                     format_fixed(s.size[2], 2)});
    if (!s.tags.empty()) {
        line += "\n  tags: ";
        std::size_t shown = 0;
        for (const auto& [tag, count] : s.tags) {
            // At most eight tags are listed, in the container's order; further ones are dropped
            // without a mark.
            if (shown == 8) break;
            if (shown++) line += ' ';
            line += tag + "(" + std::to_string(count) + ")";
        }
    }
    return line;
}

// New and changed parts come first in name order, followed by the removed ones. Only volume and
// face count are compared, so a part that was merely moved gives no entry.
std::string change_list(const std::map<std::string, MeshStats>& before, const std::map<std::string, MeshStats>& after) {
    std::vector<std::string> entries;
    for (const auto& [name, s] : after) {
        auto it = before.find(name);
        if (it == before.end()) {
            entries.push_back(fill_message("+{} (vol={:.3})", {name, format_fixed(s.volume, 3)}));
            continue;
        }
        const double dv = s.volume - it->second.volume;
        // Converted to signed before subtracting, since a drop from 12 faces to 8 must give -4 and
        // not wrap around.
        const std::int64_t df = static_cast<std::int64_t>(s.faces) - static_cast<std::int64_t>(it->second.faces);
        // The tolerance hides rounding noise in the volume: a change of 0.00005 with equal face
        // counts is not listed, but any change in face count is.
        if (std::fabs(dv) > 1e-4 || df != 0)
            entries.push_back(fill_message("{}: vol {:+.3} -> {:.3} | F {:+}",
                                           {name, format_fixed_signed(dv, 3), format_fixed(s.volume, 3), format_signed(df)}));
    }
    for (const auto& [name, s] : before)
        if (!after.contains(name)) entries.push_back("-" + name);
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += "; ";
        out += entries[i];
    }
    return out;
}

} // namespace

plexa::expected<EvalReport, std::string> eval_script(Scene& scene, Dialect dialect, std::string_view source) {
    const auto start = std::chrono::steady_clock::now();
    std::map<std::string, MeshStats> before;
    // Measured before the run because the script may change or remove these parts; change_list
    // needs the old numbers.
    for (const auto& [name, mesh] : scene.parts) before.emplace(name, mesh_stats(*mesh));
    SceneSnapshot snapshot = snapshot_scene(scene);
    // Checkpoints and undo stack are copied separately and put back by hand after restore_snapshot
    // on failure.
    auto checkpoints = scene.checkpoints;
    auto undo_stack = scene.undo_stack;
    scene.queries.clear();
    scene.warnings.clear();

    // The saved copies are moved from only inside this branch, which returns, so after a success
    // the snapshot and the old stack size are still usable. If the stack had 3 entries and the
    // script leaves 2, no new entry is pushed.
    if (auto r = run_dialect(scene, dialect, source); !r) {
        restore_snapshot(scene, std::move(snapshot));
        scene.checkpoints = std::move(checkpoints);
        scene.undo_stack = std::move(undo_stack);
        return plexa::unexpected(std::move(r.error()));
    }
    // A script that undid steps itself gets no undo entry of its own.
    if (scene.undo_stack.size() >= undo_stack.size()) push_undo_entry(scene, std::move(snapshot));

    EvalReport report;
    // Covers the first measurement, the snapshot and the run, but not the final checks below.
    report.elapsed_ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1000.0;
    // Copied first, so the script's own warnings precede those of the final checks. They don't
    // affect `ok`.
    report.warnings = scene.warnings;
    std::vector<std::string> lines;
    const std::string parts_count = std::to_string(scene.parts.size());
    if (scene.unit == Unit::m)
        lines.push_back(fill_message("OK [{:.2}ms] parts={}", {format_fixed(report.elapsed_ms, 2), parts_count}));
    else
        lines.push_back(fill_message("OK [{:.2}ms] parts={} unit={}",
                                     {format_fixed(report.elapsed_ms, 2), parts_count, unit_display(scene.unit)}));
    for (const auto& [name, mesh] : scene.parts) {
        MeshStats s = mesh_stats(*mesh);
        final_checks(name, *mesh, s, report);
        lines.push_back(part_line(name, s));
        // The stats are moved last, after final_checks and part_line have read them; change_list
        // then takes the complete map as the new state.
        report.parts.emplace(name, std::move(s));
    }
    report.diff = change_list(before, report.parts);
    if (!report.diff.empty()) lines.push_back("diff: " + report.diff);
    if (!report.warnings.empty()) {
        std::string w = "WARN: ";
        for (std::size_t i = 0; i < report.warnings.size(); ++i) {
            if (i) w += " | ";
            w += report.warnings[i];
        }
        lines.push_back(std::move(w));
    }
    for (const std::string& q : scene.queries) lines.push_back("query: " + q);
    // The text's order is fixed: status, parts, diff, warnings, queries. Diff, warnings and
    // queries add no line when empty.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) report.text += '\n';
        report.text += lines[i];
    }
    return report;
}

// Names, diff, warnings and text go through append_json_string, since they can hold quotes or line
// feeds. Parts come in name order because the report keeps them in a map.
std::string eval_report_json(const EvalReport& report) {
    std::string out = "{\"ok\":";
    out += report.ok ? "true" : "false";
    out += ",\"elapsed_ms\":";
    out += format_json_number(report.elapsed_ms);
    out += ",\"parts\":{";
    bool first = true;
    for (const auto& [name, stats] : report.parts) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, name);
        out += ':';
        append_mesh_stats_json(out, stats);
    }
    out += "},\"diff\":";
    append_json_string(out, report.diff);
    out += ",\"warnings\":[";
    for (std::size_t i = 0; i < report.warnings.size(); ++i) {
        if (i) out += ',';
        append_json_string(out, report.warnings[i]);
    }
    out += "],\"text\":";
    append_json_string(out, report.text);
    out += '}';
    return out;
}

} // namespace plexa
