// Primitive lines of the line dialect: a name, its positional values, then options in any order
// (z0, ax, rot) and finally "@" with the placements. The mesh comes back unplaced: `new` moves
// it to the first placement, a boolean applies the tool once per placement.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "plexa-core/determinism.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/primitives/prism.hpp"
#include "plexa-core/primitives/revolve.hpp"
#include "plexa-core/primitives/solids.hpp"
#include "plexa-core/primitives/tube.hpp"
#include "plexa-core/scene.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/unicode.hpp"
#include "plexa-lang/builtin_support.hpp"
#include "plexa-lang/compact_dialect.hpp"

namespace plexa {

namespace {

using Tokens = std::span<const std::string_view>;
// The error side is the finished message, with the line number already in it, so callers pass it
// on unchanged.
template <class T>
using Result = plexa::expected<T, std::string>;

constexpr std::string_view kExpectedPrimitive = "line {}: expected primitive";
constexpr std::string_view kUnknownPrimitive = "line {}: unknown primitive '{}'";
constexpr std::string_view kPair = "line {}: expected 'r,z' pair, got '{}'";
constexpr std::string_view kTriple = "line {}: expected 'x,y,z' triple, got '{}'";
constexpr std::string_view kZ0Value = "line {}: z0 requires value";
constexpr std::string_view kRotValues = "line {}: rot requires rx ry rz";
constexpr std::string_view kPlacement = "line {}: '@' placement expects 'x y z', got '{}'";
constexpr std::string_view kTrailing = "line {}: unexpected trailing token '{}'";

constexpr std::string_view kBoxRequires = "line {}: box requires sx sy sz";
constexpr std::string_view kBoxPositive = "line {}: box requires positive dimensions (sx={}, sy={}, sz={})";
constexpr std::string_view kCylRequires = "line {}: cyl requires r h [segs] [ax]";
constexpr std::string_view kCylPositive = "line {}: cyl requires positive radius and height (r={}, h={})";
constexpr std::string_view kConeRequires = "line {}: cone requires r0 r1 h [segs] [ax]";
constexpr std::string_view kConePositive = "line {}: cone requires positive height and at least one positive radius";
constexpr std::string_view kSphRequires = "line {}: sph requires r";
constexpr std::string_view kSphPositive = "line {}: sphere requires positive radius (r={})";
constexpr std::string_view kTorRequires = "line {}: tor requires R r";
constexpr std::string_view kTorPositive = "line {}: torus requires positive major and minor radii";
constexpr std::string_view kRevRequires = "line {}: rev requires segs r0,z0 r1,z1 ...";
constexpr std::string_view kArcRequires = "line {}: arc requires cx cy cz rx rz a0 a1 r [segs]";
constexpr std::string_view kTubeRequires = "line {}: tube requires r x0,y0,z0 x1,y1,z1 ...";
constexpr std::string_view kExt2Requires = "line {}: ext2 requires z0 z1 x0,y0 x1,y1 x2,y2 ...";

// Has to stay in step with the comparisons in build_shape: a name missing here is not recognised
// by is_compact_primitive_name, and one listed only here ends in the "unknown primitive" error.
constexpr std::string_view kPrimitiveNames[] = {"box", "cyl",   "cone", "sph", "sphere", "tor",
                                                "torus", "rev", "arc", "tube", "ext2"};

// These four words end each variable-length part of a line: point lists stop at them and an
// optional count is taken as absent. A new option must be added both here and in read_options.
bool is_option_keyword(std::string_view t) {
    return t == "@" || t == "z0" || t == "ax" || t == "rot";
}

bool is_axis_letter(std::string_view t) {
    return t.size() == 1 && std::string_view("xyzXYZ").find(t[0]) != std::string_view::npos;
}

// The bound is exclusive, so 1e-9 itself fails, as do zero, negatives, NaN and infinity.
bool positive(double x) {
    return std::isfinite(x) && x > 1e-9;
}

// Counts drop their fraction; negative and NaN give 0, the constructors clamp the rest.
std::size_t count_of(double x) {
    return saturating_cast<std::size_t>(x);
}

} // namespace

// Every text of the dialect starts with "line {}: "; the line number fills that placeholder.
std::string compact_line_error(std::string_view tmpl, std::size_t line, std::initializer_list<std::string_view> args) {
    constexpr std::string_view prefix = "line {}: ";
    std::string out = "line " + std::to_string(line) + ": ";
    if (tmpl.starts_with(prefix)) tmpl.remove_prefix(prefix.size());
    out += fill_message(tmpl, args);
    return out;
}

namespace {

// The positional values and options of one primitive line; `k` is the index of the name.
class PrimitiveReader {
public:
    PrimitiveReader(Tokens tokens, std::size_t k, std::size_t line) : t_(tokens), k_(k), line_(line) {}

    // Counts every token behind the name, options and placements included, so it only shows that
    // the fixed positions can be indexed, not that they hold numbers. The name's index must be
    // inside the list or the subtraction wraps around; parse_compact_prim checks that first.
    std::size_t after_name() const { return t_.size() - k_ - 1; }
    bool has(std::size_t i) const { return i < t_.size(); }
    std::string_view at(std::size_t i) const { return t_[i]; }
    std::size_t line() const { return line_; }
    // The arguments are views. Temporaries such as the strings from format_plain live until the
    // end of the calling expression, and by then the message has been copied into its own string.
    std::string fail(std::string_view tmpl, std::initializer_list<std::string_view> args = {}) const {
        return compact_line_error(tmpl, line_, args);
    }

    // Does no bounds check: callers first test after_name() or has().
    Result<double> number(std::size_t i) const { return parse_compact_number(t_[i], line_); }

    // "a,b": the text before the first comma and the rest, each a number.
    Result<Point2> pair(std::size_t i) const {
        const std::string_view tok = t_[i];
        const std::size_t comma = tok.find(',');
        if (comma == std::string_view::npos) return plexa::unexpected(fail(kPair, {tok}));
        PLEXA_TRY(a, parse_compact_number(tok.substr(0, comma), line_));
        PLEXA_TRY(b, parse_compact_number(tok.substr(comma + 1), line_));
        return Point2{*a, *b};
    }

    // "x,y,z" with exactly two commas, read piece by piece from the left.
    Result<Vec3> triple(std::size_t i) const {
        const std::string_view tok = t_[i];
        Vec3 v{};
        std::size_t begin = 0;
        for (int piece = 0; piece < 3; ++piece) {
            const std::size_t comma = tok.find(',', begin);
            const bool last = piece == 2;
            // The first two pieces need a comma after them and the third must have none. "1,2"
            // therefore fails at the second piece and "1,2,3,4" at the third, both with the whole
            // token in the message.
            if (last != (comma == std::string_view::npos)) return plexa::unexpected(fail(kTriple, {tok}));
            const std::size_t end = last ? tok.size() : comma;
            PLEXA_TRY(x, parse_compact_number(tok.substr(begin, end - begin), line_));
            v[piece] = *x;
            // Steps over the comma. After a trailing comma, as in "1,2,", this equals the token's
            // length, which substr still accepts, and the number parser gets an empty piece.
            begin = end + 1;
        }
        return v;
    }

    // Items from `i` up to the first option keyword or the end; `i` ends past the last item.
    template <class T, class Read>
    Result<std::vector<T>> items(std::size_t& i, Read read) const {
        // The list may come back empty, when an option keyword stands right at the start; the mesh
        // constructors receive it as it is.
        std::vector<T> out;
        for (; has(i) && !is_option_keyword(t_[i]); ++i) {
            // The member function passed in reads one token, so the same loop serves both pairs
            // and triples. The first bad item ends the list with its own error.
            auto item = (this->*read)(i);
            if (!item) return plexa::unexpected(std::move(item.error()));
            out.push_back(*item);
        }
        return out;
    }

    // An optional segment count at `i` (not an option keyword, and for cylinders not an axis
    // letter either); `i` moves past it when it was there.
    Result<std::size_t> optional_count(std::size_t& i, std::size_t fallback, bool axis_may_follow) const {
        // When the count is absent the index stays put, so the caller goes on with the same token.
        // With axis_may_follow false a letter such as "x" is not skipped but handed to the number
        // parser.
        if (!has(i) || is_option_keyword(t_[i]) || (axis_may_follow && is_axis_letter(t_[i]))) return fallback;
        PLEXA_TRY(n, number(i));
        ++i;
        return count_of(*n);
    }

private:
    Tokens t_;
    std::size_t k_;
    std::size_t line_;
};

// What build_shape hands on to the option stage: the mesh as constructed, the place where the
// options begin, and the axis from the positional part, which is 'z' for shapes that take no axis
// letter there.
struct Shape {
    Mesh mesh;
    std::size_t options = 0;  // index of the first token after the positional part
    char axis = 'z';
};

// For constructors that can refuse their input. Their error text carries no line number, so it is
// put behind the usual prefix here.
Result<Shape> built(const PrimitiveReader& r, Result<Mesh> mesh, std::size_t options, char axis = 'z') {
    if (!mesh) return plexa::unexpected(r.fail("line {}: {}", {mesh.error()}));
    return Shape{std::move(*mesh), options, axis};
}

struct RoundTail {
    std::size_t segments = 32;
    char axis = 'z';
};

// cyl and cone: [segs] [axis letter] after the radii and height; `i` ends past them.
Result<RoundTail> round_tail(const PrimitiveReader& r, std::size_t& i) {
    RoundTail tail;
    // "cyl 1 2 x" has no count: the letter is left alone, 32 segments are used and x becomes the
    // axis. In "cyl 1 2 24 x" the count is 24 and the letter follows it.
    PLEXA_TRY(segs, r.optional_count(i, 32, true));
    tail.segments = *segs;
    if (r.has(i) && is_axis_letter(r.at(i))) tail.axis = r.at(i++)[0];
    return tail;
}

// Each branch checks the token count before it indexes, parses the values, then builds. Box, cyl,
// cone, sph and tor have their sizes checked here; rev, arc, tube and ext2 leave geometric checks
// to their constructors and report through built().
Result<Shape> build_shape(const PrimitiveReader& r, std::string_view name, std::size_t k, std::int32_t id) {
    const std::size_t n = r.after_name();
    if (name == "box") {
        if (n < 3) return plexa::unexpected(r.fail(kBoxRequires));
        PLEXA_TRY(sx, r.number(k + 1));
        PLEXA_TRY(sy, r.number(k + 2));
        PLEXA_TRY(sz, r.number(k + 3));
        // Tested after all three numbers have been read, so that the message can show every
        // dimension.
        if (!positive(*sx) || !positive(*sy) || !positive(*sz))
            return plexa::unexpected(r.fail(kBoxPositive, {format_plain(*sx), format_plain(*sy), format_plain(*sz)}));
        return Shape{make_box(*sx, *sy, *sz, id), k + 4};
    }
    if (name == "cyl") {
        if (n < 2) return plexa::unexpected(r.fail(kCylRequires));
        PLEXA_TRY(radius, r.number(k + 1));
        PLEXA_TRY(h, r.number(k + 2));
        std::size_t i = k + 3;
        // Moves the index past the count and axis letter, so it must run before the index is
        // stored as the start of the options. A malformed count is also reported ahead of a bad
        // radius or height.
        PLEXA_TRY(tail, round_tail(r, i));
        if (!positive(*radius) || !positive(*h))
            return plexa::unexpected(r.fail(kCylPositive, {format_plain(*radius), format_plain(*h)}));
        // A cylinder is the cone constructor with the same radius at both ends.
        return Shape{make_cylinder(*radius, *radius, *h, tail->segments, id), i, tail->axis};
    }
    if (name == "cone") {
        if (n < 3) return plexa::unexpected(r.fail(kConeRequires));
        PLEXA_TRY(r0, r.number(k + 1));
        PLEXA_TRY(r1, r.number(k + 2));
        PLEXA_TRY(h, r.number(k + 3));
        std::size_t i = k + 4;
        PLEXA_TRY(tail, round_tail(r, i));
        // Needed apart from the comparisons below: NaN < 0 is false and fmax ignores a NaN
        // operand, so a NaN radius next to a radius of 5 would pass them all.
        const bool finite = std::isfinite(*r0) && std::isfinite(*r1) && std::isfinite(*h);
        // One radius may be 0, which gives a pointed end: "cone 0 5 10" is accepted, "cone 0 0 10"
        // is not.
        if (!finite || *r0 < 0 || *r1 < 0 || std::fmax(*r0, *r1) <= 1e-9 || *h <= 1e-9)
            return plexa::unexpected(r.fail(kConePositive));
        return Shape{make_cylinder(*r0, *r1, *h, tail->segments, id), i, tail->axis};
    }
    if (name == "sph" || name == "sphere") {
        if (n < 1) return plexa::unexpected(r.fail(kSphRequires));
        PLEXA_TRY(radius, r.number(k + 1));
        std::size_t i = k + 2;
        PLEXA_TRY(segs, r.optional_count(i, 32, false));
        if (!positive(*radius)) return plexa::unexpected(r.fail(kSphPositive, {format_plain(*radius)}));
        // The second count is half the first but at least 12: 32 gives 16, while 20 would give 10
        // and is raised to 12.
        return Shape{make_sphere(*radius, *segs, std::max<std::size_t>(12, *segs / 2), id), i};
    }
    if (name == "tor" || name == "torus") {
        if (n < 2) return plexa::unexpected(r.fail(kTorRequires));
        PLEXA_TRY(major, r.number(k + 1));
        PLEXA_TRY(minor, r.number(k + 2));
        if (!positive(*major) || !positive(*minor)) return plexa::unexpected(r.fail(kTorPositive));
        // The resolution is fixed at 32 by 16. A third number is not taken as a count; it reaches
        // read_options and is reported as a trailing token.
        return Shape{make_torus(*major, *minor, 32, 16, id), k + 3};
    }
    // Here the segment count is mandatory and comes before the points, because the point list runs
    // on to the first option keyword.
    if (name == "rev") {
        if (n < 3) return plexa::unexpected(r.fail(kRevRequires));
        PLEXA_TRY(segs, r.number(k + 1));
        std::size_t i = k + 2;
        PLEXA_TRY(profile, r.items<Point2>(i, &PrimitiveReader::pair));
        return built(r, make_revolve(*profile, count_of(*segs), id), i);
    }
    if (name == "arc") {
        if (n < 8) return plexa::unexpected(r.fail(kArcRequires));
        // Filled in the order of the usage text: centre in 0 to 2, rx and rz in 3 and 4, a0 and a1
        // in 5 and 6, r in 7. The constructor call below depends on that order.
        double v[8];
        for (std::size_t j = 0; j < 8; ++j) {
            PLEXA_TRY(x, r.number(k + 1 + j));
            v[j] = *x;
        }
        std::size_t i = k + 9;
        PLEXA_TRY(segs, r.optional_count(i, 16, false));
        return built(r, make_arc_tube({v[0], v[1], v[2]}, v[3], v[4], v[5], v[6], v[7], *segs, id), i);
    }
    if (name == "tube") {
        if (n < 3) return plexa::unexpected(r.fail(kTubeRequires));
        PLEXA_TRY(radius, r.number(k + 1));
        std::size_t i = k + 2;
        PLEXA_TRY(path, r.items<Vec3>(i, &PrimitiveReader::triple));
        return built(r, make_tube(*path, *radius, 12, false, id), i);
    }
    if (name == "ext2") {
        // Two heights and at least three outline points make five tokens.
        if (n < 5) return plexa::unexpected(r.fail(kExt2Requires));
        PLEXA_TRY(z0, r.number(k + 1));
        PLEXA_TRY(z1, r.number(k + 2));
        std::size_t i = k + 3;
        PLEXA_TRY(outline, r.items<Point2>(i, &PrimitiveReader::pair));
        return built(r, make_prism_2d(*outline, *z0, *z1, id), i);
    }
    return plexa::unexpected(r.fail(kUnknownPrimitive, {name}));
}

// Collected first and applied later by apply_options, so the order in which options are written
// does not change the result. When one is repeated, the last value wins.
struct Options {
    char axis = 'z';
    std::optional<Vec3> rot;
    std::optional<double> z0;
    std::vector<Vec3> placements;
};

// Everything after "@", joined with blanks and cut at commas; each non-blank piece is "x y z".
Result<std::vector<Vec3>> read_placements(const PrimitiveReader& r, std::size_t i, Tokens tokens) {
    // The tokens are joined again because the tokenizing need not match the commas: "0 0 0, 10 0
    // 0" has a comma stuck to its third token, and joining and cutting gives the two triples
    // (0,0,0) and (10,0,0). The word views below point into this string, so it must outlive them.
    std::string text;
    for (std::size_t j = i; j < tokens.size(); ++j) {
        if (j > i) text += ' ';
        text += tokens[j];
    }
    std::vector<Vec3> out;
    std::string_view rest = text;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        const std::vector<std::string_view> words = split_unicode_white_space(piece);
        // Blank pieces are skipped, so a trailing or doubled comma adds no placement, and an "@"
        // with nothing behind it gives an empty list.
        if (!words.empty()) {
            if (words.size() != 3) return plexa::unexpected(r.fail(kPlacement, {piece}));
            Vec3 p{};
            for (int c = 0; c < 3; ++c) {
                auto x = parse_compact_number(words[c], r.line());
                // The number parser's own message is replaced by one that quotes the whole piece.
                if (!x) return plexa::unexpected(r.fail(kPlacement, {piece}));
                p[c] = *x;
            }
            out.push_back(p);
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

Result<Options> read_options(const PrimitiveReader& r, Tokens tokens, std::size_t i, char axis) {
    Options o;
    // Starts from the axis letter of the positional part; a later "ax" option overrides it.
    o.axis = axis;
    while (i < tokens.size()) {
        const std::string_view tok = tokens[i];
        if (tok == "z0") {
            if (i + 1 >= tokens.size()) return plexa::unexpected(r.fail(kZ0Value));
            PLEXA_TRY(z, r.number(i + 1));
            o.z0 = *z;
            i += 2;
        } else if (tok == "ax") {
            if (i + 1 < tokens.size()) o.axis = tokens[i + 1][0];
            i += 2;
        } else if (tok == "rot") {
            // The index is below the size here, so the subtraction cannot wrap.
            if (tokens.size() - i - 1 < 3) return plexa::unexpected(r.fail(kRotValues));
            Vec3 angles{};
            for (std::size_t c = 0; c < 3; ++c) {
                PLEXA_TRY(a, r.number(i + 1 + c));
                angles[c] = *a;
            }
            o.rot = angles;
            i += 4;
        } else if (tok == "@") {
            PLEXA_TRY(placements, read_placements(r, i + 1, tokens));
            o.placements = std::move(*placements);
            // Placements take all remaining tokens, which is why "@" has to be the last option.
            break;
        } else {
            return plexa::unexpected(r.fail(kTrailing, {tok}));
        }
    }
    return o;
}

// Axis first, then the rotation, then the base height, always about the origin.
void apply_options(Mesh& mesh, const Options& o) {
    // Upper and lower case mean the same. A letter other than x or y leaves the mesh in the
    // orientation it was built in.
    const char axis = static_cast<char>(std::tolower(static_cast<unsigned char>(o.axis)));
    if (axis == 'x') rotate_points_euler(mesh.positions, 0, 90, 0);
    else if (axis == 'y') rotate_points_euler(mesh.positions, 90, 0, 0);
    if (o.rot) rotate_points_euler(mesh.positions, (*o.rot)[0], (*o.rot)[1], (*o.rot)[2]);
    // Done last because the rotations change which point is lowest. The whole mesh is shifted so
    // that its lowest z equals z0: with a minimum of -5 and z0 of 2, each point rises by 7.
    if (o.z0 && !mesh.positions.empty()) {
        const BoundingBox box = bounding_box(mesh.positions);
        if (box.valid())
            for (Vec3& p : mesh.positions) p[2] += *o.z0 - box.min[2];
    }
}

} // namespace

// Exact and case-sensitive; the long forms "sphere" and "torus" count as names of their own.
bool is_compact_primitive_name(std::string_view token) {
    return std::find(std::begin(kPrimitiveNames), std::end(kPrimitiveNames), token) != std::end(kPrimitiveNames);
}

plexa::expected<CompactPrimitive, std::string> parse_compact_prim(Scene& scene, Tokens tokens, std::size_t index,
                                                                  std::size_t line) {
    // Also keeps the reads of tokens[index] and the subtraction in after_name() within range.
    if (index >= tokens.size()) return plexa::unexpected(compact_line_error(kExpectedPrimitive, line));
    // Fetched before the shape is read because every mesh constructor takes the id as an argument.
    const std::int32_t id = next_source_id(scene);
    const PrimitiveReader reader(tokens, index, line);
    PLEXA_TRY(shape, build_shape(reader, tokens[index], index, id));
    PLEXA_TRY(options, read_options(reader, tokens, shape->options, shape->axis));
    apply_options(shape->mesh, *options);
    CompactPrimitive out{std::move(shape->mesh), std::move(options->placements)};
    // On success the list is never empty: without "@" the primitive gets one placement at the
    // origin, so callers can use the first entry without a check.
    if (out.placements.empty()) out.placements.push_back({0.0, 0.0, 0.0});
    return out;
}

} // namespace plexa
