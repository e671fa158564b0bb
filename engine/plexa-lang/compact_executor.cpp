// The line dialect's executor: reads the script line by line, checks each command's token counts
// and keyword arguments in a fixed order (too many tokens, keyword and count values, too few
// tokens), reads its numbers, and then runs it against the scene. Operations on one part go
// through the compact_* glue of the mesh operations, which commits the result under the name.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/edge_selector.hpp"
#include "plexa-core/face_selector.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/ops/bevel.hpp"
#include "plexa-core/ops/compact_glue.hpp"
#include "plexa-core/ops/extrude.hpp"
#include "plexa-core/ops/inset.hpp"
#include "plexa-core/ops/mirror.hpp"
#include "plexa-core/ops/shell.hpp"
#include "plexa-core/ops/subdivide.hpp"
#include "plexa-core/ops/transform.hpp"
#include "plexa-core/parse_number.hpp"
#include "plexa-core/scene.hpp"
#include "plexa-core/snapshot.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/unicode.hpp"
#include "plexa-core/units.hpp"
#include "plexa-lang/builtin_support.hpp"
#include "plexa-lang/compact_dialect.hpp"

namespace plexa {

namespace {

using Status = plexa::expected<void, std::string>;
using Tokens = std::span<const std::string_view>;

// Primitive has no row in the command table: it stands for a line that starts with a primitive's
// name, such as "box a 1 2 3".
enum class Command : std::uint8_t {
    New, Add, Sub, Int, Bevel, Shell, Extrude, Inset, Subdivide, Move, Rotate, Scale, Bottom, Mirror,
    Delete, Checkpoint, Rollback, Undo, Units, Primitive,
};

struct CommandSpec {
    std::string_view name;
    Command command;
    // Token counts include the command word itself, so "del ID" has 2. The commands with 0 here
    // can end in a primitive, whose length varies.
    std::size_t max_tokens;  // 0: no maximum here
    std::string_view usage;
    std::size_t min_tokens;
    std::string_view requires_text;
};

// The second {} in the add, sub and int texts takes the command word, since the three share one
// wording. The last text of undo can be empty because a statement has at least one token, which
// meets its minimum of 1.
constexpr CommandSpec kCommands[] = {
    {"new", Command::New, 0, "", 3, "line {}: new requires ID prim..."},
    {"add", Command::Add, 0, "", 3, "line {}: {} requires TARGET (PART | prim...)"},
    {"sub", Command::Sub, 0, "", 3, "line {}: {} requires TARGET (PART | prim...)"},
    {"int", Command::Int, 0, "", 3, "line {}: {} requires TARGET (PART | prim...)"},
    {"bev", Command::Bevel, 5, "bev ID edge_sel w [segs]", 4, "line {}: bev requires ID edge_sel width [segs]"},
    {"shl", Command::Shell, 4, "shl ID t [open|closed]", 3, "line {}: shl requires ID thickness [open|closed]"},
    {"ext", Command::Extrude, 4, "ext ID face_sel d", 4, "line {}: ext requires ID face_sel dist"},
    {"ins", Command::Inset, 5, "ins ID face_sel a [d]", 4, "line {}: ins requires ID face_sel amt [depth]"},
    {"subdiv", Command::Subdivide, 3, "subdiv ID n", 3, "line {}: subdiv requires ID levels"},
    {"mov", Command::Move, 5, "mov ID dx dy dz", 5, "line {}: mov requires ID dx dy dz"},
    {"rot", Command::Rotate, 5, "rot ID rx ry rz", 5, "line {}: rot requires ID rx ry rz"},
    {"scl", Command::Scale, 5, "scl ID sx sy sz", 5, "line {}: scl requires ID sx sy sz"},
    {"z0", Command::Bottom, 3, "z0 ID z", 3, "line {}: z0 requires ID z"},
    {"mir", Command::Mirror, 3, "mir ID x|y|z", 3, "line {}: mir requires ID x|y|z"},
    {"del", Command::Delete, 2, "del ID", 2, "line {}: del requires ID"},
    {"ckpt", Command::Checkpoint, 2, "ckpt ID", 2, "line {}: ckpt requires TAG"},
    {"rb", Command::Rollback, 2, "rb ID", 2, "line {}: rb requires TAG"},
    {"undo", Command::Undo, 1, "undo", 1, ""},
    {"units", Command::Units, 2, "units m|cm|mm|um|in|ft", 2, "line {}: units requires NAME (m, cm, mm, um, in, ft)"},
};
// The minimum covers the primitive's name and the ID; values missing after those are left to
// parse_compact_prim.
constexpr CommandSpec kPrimitiveLine{"", Command::Primitive, 0, "", 2, "line {}: {} requires ID ..."};

constexpr std::string_view kUnknownCommand =
    "line {}: unknown command '{}' (accepted: new, add, sub, int, bev, shl, ext, ins, subdiv, mov, rot, scl, z0, mir, del, ckpt, rb, undo, units)";
constexpr std::string_view kTrailing = "line {}: {}: unexpected trailing token '{}' (usage: {})";
constexpr std::string_view kShellMode = "line {}: shl: expected open or closed, got '{}' (usage: shl ID t [open|closed])";
constexpr std::string_view kMirrorAxis = "line {}: mir: invalid axis '{}' (usage: mir ID x|y|z)";
constexpr std::string_view kWholeCount = "line {}: {}: {} must be a whole number >= 0 (got {})";
constexpr std::string_view kExpectedNumber = "line {}: expected number, got '{}'";
constexpr std::string_view kStatementLimit = "script exceeds maximum statement limit ({})";
// Our own texts: the face guard that Plexa-Pipe's subsurf has, and a non-finite height refused
// like the other transforms' non-finite values.
constexpr std::string_view kSubdivGuard = "subdiv({}) would produce ~{} faces, exceeding max_faces_per_part ({})";
constexpr std::string_view kBottomFinite = "z0 requires a finite height (z={})";

constexpr double kMaxCount = 1024;

const CommandSpec* find_command(std::string_view name) {
    for (const CommandSpec& c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

// Anything other than Add or Sub falls through to Intersection, so callers must pass one of the
// three boolean commands.
BooleanOp boolean_of(Command c) {
    return c == Command::Add ? BooleanOp::Union : c == Command::Sub ? BooleanOp::Difference : BooleanOp::Intersection;
}

// Every " ," becomes ","; then every ", " becomes " , ", so that a comma followed by a blank
// stands alone as the separator of placement groups.
void respace_commas(std::string_view in, std::string& tight, std::string& out) {
    // "0,0,1 , 2,0,1" tightens to "0,0,1, 2,0,1" and then becomes "0,0,1 , 2,0,1", which splits
    // into three tokens, while "1 ,2" tightens to "1,2" and stays one. Both buffers are cleared
    // here, so the input must not point into either of them.
    tight.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == ' ' && i + 1 < in.size() && in[i + 1] == ',') continue;  // the comma follows
        tight += in[i];
    }
    out.clear();
    for (std::size_t i = 0; i < tight.size(); ++i) {
        if (tight[i] == ',' && i + 1 < tight.size() && tight[i + 1] == ' ') {
            out += " , ";
            ++i;
        } else {
            out += tight[i];
        }
    }
}

void place(Mesh& mesh, const Vec3& at) {
    // Comparing the squared length with 1e-12 skips shifts of up to a millionth of a unit, which
    // includes the default placement at the origin.
    if (length_squared(at) > 1e-12 && !mesh.positions.empty())
        for (Vec3& p : mesh.positions) p = p + at;
}

// One statement, its tokens and the scene it acts on.
class LineRun {
public:
    // Holds a reference and views, so the scene, the token list and the text behind the tokens
    // must outlive this object. run_compact meets this by using it as a temporary within one pass
    // of its loop.
    LineRun(Scene& scene, Tokens tokens, std::size_t line) : scene_(scene), t_(tokens), line_(line) {}

    // These checks run before the scene is touched. The keyword and count checks come ahead of the
    // test for too few tokens, so they must test the size themselves before indexing. "shl a 1
    // ajar" fails on "ajar" without its thickness being read.
    Status run() {
        const std::string_view name = t_[0];
        const CommandSpec* spec = find_command(name);
        if (!spec) {
            if (!is_compact_primitive_name(name)) return fail(kUnknownCommand, {name});
            spec = &kPrimitiveLine;
        }
        // max_tokens is also the index of the first extra token: "del a b" has 3 tokens against a
        // maximum of 2, and t_[2] is the "b" that the message names.
        if (spec->max_tokens != 0 && t_.size() > spec->max_tokens)
            return fail(kTrailing, {name, t_[spec->max_tokens], spec->usage});
        std::optional<std::uint64_t> count;
        switch (spec->command) {
        case Command::Shell:
            if (t_.size() >= 4 && t_[3] != "open" && t_[3] != "closed") return fail(kShellMode, {t_[3]});
            break;
        case Command::Mirror:
            if (t_.size() >= 3 && t_[2] != "x" && t_[2] != "y" && t_[2] != "z") return fail(kMirrorAxis, {t_[2]});
            break;
        case Command::Bevel:
        case Command::Subdivide: {
            const bool bevel = spec->command == Command::Bevel;
            const std::size_t at = bevel ? 4 : 2;
            if (t_.size() > at) {
                auto n = whole_count(at, bevel ? "segs" : "n");
                if (!n) return plexa::unexpected(std::move(n.error()));
                count = *n;
            }
            break;
        }
        default: break;
        }
        // Past this point execute may index the tokens below min_tokens without testing; optional
        // ones after them still need a size test.
        if (t_.size() < spec->min_tokens) return fail(spec->requires_text, {name});
        return execute(spec->command, count);
    }

private:
    Status fail(std::string_view tmpl, std::initializer_list<std::string_view> args = {}) const {
        return plexa::unexpected(compact_line_error(tmpl, line_, args));
    }
    Status fail_with(std::string_view text) const { return fail("line {}: {}", {text}); }
    Status fail_with(const SceneError& e) const { return fail_with(e.text()); }

    template <class T>
    Status done(const plexa::expected<T, SceneError>& r) const {
        if (!r) return fail_with(r.error());
        return {};
    }

    plexa::expected<double, std::string> number(std::size_t i) const { return parse_compact_number(t_[i], line_); }

    plexa::expected<Vec3, std::string> three_numbers(std::size_t i) const {
        Vec3 v{};
        for (std::size_t k = 0; k < 3; ++k) {
            PLEXA_TRY(x, number(i + k));
            v[k] = *x;
        }
        return v;
    }

    plexa::expected<std::uint64_t, std::string> whole_count(std::size_t i, std::string_view what) const {
        PLEXA_TRY(x, number(i));
        // The range test is negated so that NaN is refused too, and it comes before the cast
        // because converting an out-of-range double to an integer is undefined. "4/2" counts as 2,
        // while "3/2" is 1.5 and is refused.
        if (!(*x >= 0 && *x <= kMaxCount && std::floor(*x) == *x))
            return plexa::unexpected(compact_line_error(kWholeCount, line_, {t_[0], what, t_[i]}));
        return static_cast<std::uint64_t>(*x);
    }

    Status execute(Command command, std::optional<std::uint64_t> count) {
        const std::string_view id = t_.size() > 1 ? t_[1] : std::string_view();  // undo has none
        switch (command) {
        case Command::New: return make_part(id, t_, 2);
        // "box a 1 2 3" becomes box, 1, 2, 3, which is what "new a box 1 2 3" holds from index 2,
        // so make_part serves both forms. The minimum of 2 tokens keeps begin() + 2 within range.
        case Command::Primitive: {
            // The name followed by the values, as after "new ID".
            std::vector<std::string_view> prim;
            prim.reserve(t_.size() - 1);
            prim.push_back(t_[0]);
            prim.insert(prim.end(), t_.begin() + 2, t_.end());
            return make_part(id, prim, 0);
        }
        case Command::Add:
        case Command::Sub:
        case Command::Int:
            // A primitive's name wins over a part's, so a part called "box" cannot be the tool of
            // add, sub or int.
            return is_compact_primitive_name(t_[2]) ? boolean_with_primitive(boolean_of(command))
                                                    : boolean_with_part(boolean_of(command));
        case Command::Bevel: {
            // The selector is parsed before the number, so a line with both wrong reports the
            // selector. Extrude and inset keep the same order.
            auto selector = parse_edge_selector(t_[2]);
            if (!selector) return fail_with(selector.error());
            PLEXA_TRY(width, number(3));
            return done(compact_bevel(scene_, id, *selector, *width, count.value_or(1)));
        }
        case Command::Shell: {
            PLEXA_TRY(thickness, number(2));
            const bool open = !(t_.size() >= 4 && t_[3] == "closed");
            return done(compact_shell(scene_, id, *thickness, open));
        }
        case Command::Extrude: {
            auto selector = parse_face_selector(t_[2]);
            if (!selector) return fail_with(selector.error());
            PLEXA_TRY(distance, number(3));
            return done(compact_extrude(scene_, id, *selector, *distance));
        }
        case Command::Inset: {
            auto selector = parse_face_selector(t_[2]);
            if (!selector) return fail_with(selector.error());
            PLEXA_TRY(amount, number(3));
            double depth = 0;
            if (t_.size() >= 5) {
                PLEXA_TRY(d, number(4));
                depth = *d;
            }
            return done(compact_inset(scene_, id, *selector, *amount, depth));
        }
        // count is set here, because run requires 3 tokens and reads the level from the third.
        case Command::Subdivide: return subdivide(id, *count);
        case Command::Move:
        case Command::Rotate:
        case Command::Scale: {
            PLEXA_TRY(v, three_numbers(2));
            const Vec3 zero{0, 0, 0}, one{1, 1, 1};
            // One transform call serves the three commands by leaving the other two parts neutral:
            // "scl a 2 2 2" passes a zero move, a zero rotation and a scale of (2, 2, 2).
            return done(compact_transform(scene_, id, command == Command::Move ? *v : zero,
                                          command == Command::Rotate ? *v : zero, command == Command::Scale ? *v : one));
        }
        case Command::Bottom: return rest_on(id);
        // run has already limited this token to x, y or z, so its first byte is the whole axis.
        case Command::Mirror: return done(compact_mirror(scene_, id, static_cast<char32_t>(t_[2][0])));
        case Command::Delete: return done(remove_part(scene_, id));
        // For ckpt and rb the second token is a checkpoint tag, not a part; for units it is the
        // unit's name.
        case Command::Checkpoint: save_checkpoint(scene_, id); return {};
        case Command::Rollback: return done(rollback(scene_, id));
        case Command::Undo: return done(undo(scene_));
        case Command::Units: {
            auto unit = parse_unit(id);
            if (!unit) return fail_with(unit.error());
            scene_.unit = *unit;
            return {};
        }
        }
        return {};
    }

    // new and primitive lines: the primitive at its first placement.
    Status make_part(std::string_view id, Tokens prim_tokens, std::size_t index) {
        PLEXA_TRY(prim, parse_compact_prim(scene_, prim_tokens, index, line_));
        // Placements after the first are not used here; the boolean form is the one that goes
        // through the whole list.
        place(prim->mesh, prim->placements.front());
        return done(commit_part(scene_, id, std::move(prim->mesh)));
    }

    // The tool once per placement, each boolean with its own source id, then one commit.
    Status boolean_with_primitive(BooleanOp op) {
        // The primitive is parsed before the target is looked up, so its errors come first, and an
        // unknown target still uses up the source id drawn by the parse.
        PLEXA_TRY(prim, parse_compact_prim(scene_, t_, 2, line_));
        auto part = get_part(scene_, t_[1]);
        if (!part) return fail_with(part.error());
        // Points at the scene's mesh first and at result afterwards, so sub with two placements
        // takes the first tool from the part and the second from what is left. The scene is given
        // the mesh at the final commit, so a boolean that fails midway leaves the part as it was.
        const Mesh* current = part->get();
        Mesh result;
        const std::size_t n = prim->placements.size();
        for (std::size_t j = 0; j < n; ++j) {
            // Earlier rounds place a copy, so that the primitive itself stays unplaced for the
            // next round; the last round can move it.
            Mesh tool = j + 1 == n ? std::move(prim->mesh) : prim->mesh;
            place(tool, prim->placements[j]);
            const std::int32_t source_id = next_source_id(scene_);
            auto r = boolean_mesh(*current, tool, op, std::nullopt, source_id);
            if (!r) return fail_with(r.error());
            // Assigned after boolean_mesh has returned, because current may point at result. The
            // placement list is never empty, so result is set before the commit.
            result = std::move(*r);
            current = &result;
        }
        return done(commit_part(scene_, t_[1], std::move(result)));
    }

    // The tool part is consumed unless it is the part itself; its faces carry "bool:" + its name.
    Status boolean_with_part(BooleanOp op) {
        const std::string_view id = t_[1], tool = t_[2];
        auto part = get_part(scene_, id);
        if (!part) return fail_with(part.error());
        auto other = get_part(scene_, tool);
        if (!other) return fail_with(other.error());
        const std::int32_t source_id = next_source_id(scene_);
        auto r = boolean_mesh(**part, **other, op, tool, source_id);
        if (!r) return fail_with(SceneError::operation_failed(std::move(r.error())));
        // The commit comes before the tool's removal, so a failed commit leaves the tool part in
        // the scene.
        if (auto c = commit_part(scene_, id, std::move(*r)); !c) return fail_with(c.error());
        // In "add a a" the tool's name now holds the result, and removing it would delete what was
        // just committed.
        if (tool != id) return done(remove_part(scene_, tool));
        return {};
    }

    Status subdivide(std::string_view id, std::uint64_t levels) {
        const std::uint64_t limit = scene_.max_faces_per_part;
        return done(compact_apply(scene_, id, [&](const Mesh& mesh, std::int32_t source_id) -> plexa::expected<Mesh, std::string> {
            // A limit of 0 switches the guard off, and level 0 skips it. The estimate is compared
            // before subdividing, so an oversized request is refused without building its mesh; an
            // estimate equal to the limit passes.
            if (limit != 0 && levels != 0) {
                const std::uint64_t estimate = subdivision_face_estimate(mesh, levels);
                if (estimate > limit)
                    return plexa::unexpected(fill_message(kSubdivGuard, {std::to_string(levels), std::to_string(estimate),
                                                                         std::to_string(limit)}));
            }
            return subdivide_surface(mesh, levels, false, 0.0, source_id);
        }));
    }

    // z0: the part's lowest point moves to the height.
    Status rest_on(std::string_view id) {
        PLEXA_TRY(z, number(2));
        // A quotient such as "1/0" parses to infinity without an error, so the height has to be
        // tested before it reaches the vertices.
        if (!std::isfinite(*z))
            return fail_with(SceneError::operation_failed(fill_message(kBottomFinite, {format_plain(*z)})));
        auto part = get_part(scene_, id);
        if (!part) return fail_with(part.error());
        Mesh mesh = clone_mesh(**part);
        if (!mesh.positions.empty()) {
            const BoundingBox box = bounding_box(mesh.positions);
            // With the lowest point at -1 and a height of 0.5, the vertices move by 0.5 - (-1) =
            // 1.5. Without vertices or a valid box there is nothing to measure from, and the copy
            // is committed unshifted.
            if (box.valid())
                for (Vec3& p : mesh.positions) p[2] += *z - box.min[2];
        }
        return done(commit_part(scene_, id, std::move(mesh)));
    }

    Scene& scene_;
    Tokens t_;
    std::size_t line_;
};

} // namespace

plexa::expected<double, std::string> parse_compact_number(std::string_view token, std::size_t line) {
    // A plain number is tried first, then a split at the first '/', then one at the first '*':
    // "1/2" gives 0.5 and "3*0.25" gives 0.75. Both sides must be plain decimals, so "1/2/3" fails
    // because its right side is "2/3". Division by zero is not refused here and yields infinity or
    // NaN.
    if (auto v = parse_f64(token)) return *v;
    for (const char op : {'/', '*'}) {
        const std::size_t at = token.find(op);
        if (at == std::string_view::npos) continue;
        auto a = parse_f64(token.substr(0, at));
        auto b = parse_f64(token.substr(at + 1));
        if (a && b) return op == '/' ? *a / *b : *a * *b;
    }
    return plexa::unexpected(compact_line_error(kExpectedNumber, line, {token}));
}

Status run_compact(Scene& scene, std::string_view source) {
    std::size_t line = 0;
    // Counts what is left after blank and comment lines are dropped, while line counts those too,
    // so that error texts match the script's own numbering.
    std::uint64_t statements = 0;
    // Declared outside the loop so that their storage is reused. The tokens are views into spaced
    // and are valid until the next line is respaced.
    std::string tight, spaced;
    std::size_t pos = 0;
    while (pos < source.size()) {
        const std::size_t nl = source.find('\n', pos);
        std::string_view text = source.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? source.size() : nl + 1;
        ++line;
        if (nl != std::string_view::npos && text.ends_with('\r')) text.remove_suffix(1);
        // Cuts at the first '#' wherever it stands; there is no quoting that could protect one.
        if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
        text = trim_unicode_white_space(text);
        if (text.empty()) continue;
        ++statements;
        // With a limit of 100, statement 101 ends the run before it is executed, after the first
        // 100 have taken effect. A limit of 0 means none.
        if (scene.max_statements != 0 && statements > scene.max_statements)
            return plexa::unexpected(fill_message(kStatementLimit, {std::to_string(scene.max_statements)}));
        respace_commas(text, tight, spaced);
        const std::vector<std::string_view> tokens = split_unicode_white_space(spaced);
        if (auto r = LineRun(scene, tokens, line).run(); !r) return r;
    }
    return {};
}

} // namespace plexa
