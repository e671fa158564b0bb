/*
 * Draws a mesh into one square canvas, tile by tile, and returns it as PNG bytes. Normals,
 * triangles and feature edges are gathered once in model space; each view then fits its own
 * projection and runs its passes over the shared colour and depth buffers. Triangles fill the
 * depth that the line and outline passes read, so the passes must stay in that order. Canvas
 * access is unchecked, which makes each pass responsible for clipping its own pixels.
 */
#include "plexa-core/render/rasterizer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "plexa-core/determinism.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/render/feature_edges.hpp"
#include "plexa-core/render/png_encoder.hpp"
#include "plexa-core/render/render_texts.hpp"

namespace plexa {
namespace {

// Used for faces whose material index lies outside the mesh's material list.
constexpr std::array<float, 3> fallback_colour = {0.66f, 0.75f, 0.86f};
// Slightly above zero, so with unit normals a face up to about 3 degrees past edge-on is still
// drawn.
constexpr double back_face_limit = 0.05;
constexpr double tile_fill = 0.86;
// Lower bound for the extents that fit divides by; a flat plate seen edge-on has an extent of
// zero.
constexpr double smallest_extent = 0.0001;
// Marks a pixel no triangle has covered: any finite depth is nearer, and the outline pass
// recognises background by it.
constexpr float inf = std::numeric_limits<float>::infinity();

struct Rgb {
    std::uint8_t r, g, b;
};
constexpr Rgb caption_colour = {70, 82, 102};
constexpr Rgb divider_colour = {196, 204, 218};

// Caption glyphs: five rows of three cells (4 left, 2 middle, 1 right), top to bottom.
struct Glyph {
    char ch;
    std::array<std::uint8_t, 5> rows;
};
// Holds just the letters the built-in captions use; a new caption text may need new glyphs. The
// first row of 'A' is 2, so only its middle cell is set.
constexpr Glyph font[] = {
    {'A', {2, 5, 7, 5, 5}}, {'B', {6, 5, 6, 5, 6}}, {'C', {3, 4, 4, 4, 3}}, {'E', {7, 4, 6, 4, 7}},
    {'F', {7, 4, 6, 4, 4}}, {'G', {3, 4, 5, 5, 3}}, {'H', {5, 5, 7, 5, 5}}, {'I', {7, 2, 2, 2, 7}},
    {'K', {5, 5, 6, 5, 5}}, {'L', {4, 4, 4, 4, 7}}, {'N', {5, 7, 7, 5, 5}}, {'O', {7, 5, 5, 5, 7}},
    {'P', {6, 5, 6, 4, 4}}, {'R', {6, 5, 6, 5, 5}}, {'S', {3, 4, 2, 1, 6}}, {'T', {7, 2, 2, 2, 2}},
};

// Stays in model space so that all views can share it. The normal is that of the whole face, which
// gives its triangles one common shade.
struct TriangleRecord {
    std::array<Vec3, 3> p;
    Vec3 n;
    std::array<float, 3> colour;
};

Vec3 normalize_or_zero(const Vec3& v) {
    const double len = length(v);
    return len <= 1e-15 ? Vec3{0, 0, 0} : v / len;
}

std::uint8_t to_byte(float v) {
    // Clamp to 0..255, then truncate; NaN becomes 0.
    if (!(v > 0.0f)) return 0;
    // Converting a float of 256 or more to a byte is undefined, so this bound has to come before
    // the cast.
    if (v >= 255.0f) return 255;
    return std::uint8_t(v);
}

std::int64_t floor_i(float v) { return saturating_cast<std::int64_t>(std::floor(v)); }
std::int64_t ceil_i(float v) { return saturating_cast<std::int64_t>(std::ceil(v)); }

// Colour and depth are stored row by row from the top. The accessors do no bounds check, so x and
// y must lie in 0..size−1.
class Canvas {
public:
    explicit Canvas(std::uint32_t size) : size_(size), rgb_(std::size_t(size) * size * 3), depth_(std::size_t(size) * size, inf) {
        for (std::uint32_t y = 0; y < size; ++y) {
            const float t = float(y) / float(size);
            // Background gradient, darkening downwards: the top row is (246, 248, 252) and the
            // middle one (240, 242, 248).
            const Rgb c = {to_byte(246.0f - 12.0f * t), to_byte(248.0f - 11.0f * t), to_byte(252.0f - 8.0f * t)};
            for (std::uint32_t x = 0; x < size; ++x) set(x, y, c);
        }
    }
    std::uint8_t* px(std::int64_t x, std::int64_t y) { return &rgb_[(std::size_t(y) * size_ + std::size_t(x)) * 3]; }
    void set(std::int64_t x, std::int64_t y, Rgb c) {
        std::uint8_t* p = px(x, y);
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
    float& depth(std::int64_t x, std::int64_t y) { return depth_[std::size_t(y) * size_ + std::size_t(x)]; }
    std::uint32_t size() const { return size_; }
    const std::vector<std::uint8_t>& rgb() const { return rgb_; }

private:
    std::uint32_t size_;
    std::vector<std::uint8_t> rgb_;
    std::vector<float> depth_;
};

// The fit of one view: orthographic projection of model points into its tile.
struct Projection {
    Vec3 right, up, dir;
    double mr, mu, scale, cx, cy, dmin, drange;
    struct Point {
        float x, y, z;
    };
    // Screen rows grow downwards, hence the subtraction for y. Depth runs from 0 at the nearest
    // mesh position to 1 at the farthest, so the depth thresholds below are fractions of the
    // model's extent along dir.
    Point operator()(const Vec3& p) const {
        const double sx = (dot(right, p) - mr) * scale + cx;
        const double sy = cy - (dot(up, p) - mu) * scale;
        const double z = (dot(dir, p) - dmin) / drange;
        return {float(sx), float(sy), float(z)};
    }
};

Projection fit(const Mesh& mesh, const PreviewView& v) {
    // The bounds start inverted so that the first position sets both. fmin and fmax ignore a NaN
    // operand, so a NaN coordinate does not spoil them.
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const Vec3& p : mesh.positions) {
        const double d[3] = {dot(v.right, p), dot(v.up, p), dot(v.dir, p)};
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::fmin(lo[a], d[a]);
            hi[a] = std::fmax(hi[a], d[a]);
        }
    }
    const double w = v.x1 - v.x0, h = v.y1 - v.y0;
    // Height kept free for the caption: 7.68 pixels in a 64-pixel tile, and 22 from about 184
    // pixels upwards.
    const double band = std::min(0.12 * h, 22.0);
    double er = hi[0] - lo[0], eu = hi[1] - lo[1], drange = hi[2] - lo[2];
    // Written as a negated comparison so that a NaN extent is replaced too.
    if (!(er > smallest_extent)) er = smallest_extent;
    if (!(eu > smallest_extent)) eu = smallest_extent;
    if (!(drange > smallest_extent)) drange = smallest_extent;
    Projection p;
    p.right = v.right, p.up = v.up, p.dir = v.dir;
    // The smaller scale makes both directions fit. In a 512 × 512 tile, a model 2 wide and 1 high
    // gives min(220.16, 421.4) = 220.16 pixels per unit.
    p.scale = std::min(tile_fill * w / er, tile_fill * (h - band) / eu);
    p.mr = (lo[0] + hi[0]) / 2;
    p.mu = (lo[1] + hi[1]) / 2;
    p.cx = v.x0 + w / 2;
    // Half the band is added to the centre, which moves the model down and leaves the free strip
    // at the top.
    p.cy = v.y0 + band / 2 + h / 2;
    p.dmin = lo[2];
    p.drange = drange;
    return p;
}

void fill_triangle(Canvas& canvas, const PreviewView& v, const Projection& proj, const TriangleRecord& t,
                   const Vec3& light_a, const Vec3& light_b) {
    if (dot(v.dir, t.n) > back_face_limit) return;
    const auto a = proj(t.p[0]), b = proj(t.p[1]), c = proj(t.p[2]);
    // Twice the signed area in pixels; its sign tells the winding on screen. Near zero the
    // triangle is seen edge-on, and the depth weights would divide by almost nothing.
    const float area2 = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (std::fabs(area2) < 0.0001f) return;

    // A base level, a term that grows as the normal turns to +Z, a light acting on both sides and
    // one acting on the facing side only. A wall facing the front eye gets about 0.24 + 0.08 +
    // 0.32 + 0.11 = 0.75.
    const double intensity = 0.24 + 0.16 * (0.5 * t.n[2] + 0.5) + 0.52 * std::fabs(dot(t.n, light_b)) +
                             0.18 * std::max(dot(t.n, light_a), 0.0);
    const float i = float(intensity);
    const Rgb colour = {to_byte(t.colour[0] * i * 255.0f), to_byte(t.colour[1] * i * 255.0f),
                        to_byte(t.colour[2] * i * 255.0f)};

    const float min_x = std::fmin(std::fmin(a.x, b.x), c.x), max_x = std::fmax(std::fmax(a.x, b.x), c.x);
    const float min_y = std::fmin(std::fmin(a.y, b.y), c.y), max_y = std::fmax(std::fmax(a.y, b.y), c.y);
    // The minimum is NaN only if all three corners are. With one or two NaN corners the weight
    // test below rejects every pixel.
    if (std::isnan(min_x) || std::isnan(min_y)) return;
    // Clipping to the tile keeps a triangle out of neighbouring tiles and keeps the unchecked
    // canvas access in range.
    const std::int64_t px0 = std::max<std::int64_t>(floor_i(min_x), v.x0), px1 = std::min<std::int64_t>(ceil_i(max_x), v.x1 - 1);
    const std::int64_t py0 = std::max<std::int64_t>(floor_i(min_y), v.y0), py1 = std::min<std::int64_t>(ceil_i(max_y), v.y1 - 1);
    // Makes the weights positive inside the triangle for either winding.
    const float sign = area2 > 0 ? 1.0f : -1.0f;
    const float abs_area = std::fabs(area2);
    for (std::int64_t py = py0; py <= py1; ++py) {
        const float sy = float(py) + 0.5f;
        for (std::int64_t px = px0; px <= px1; ++px) {
            const float sx = float(px) + 0.5f;
            const float wa = ((b.x - sx) * (c.y - sy) - (b.y - sy) * (c.x - sx)) * sign;
            const float wb = ((c.x - sx) * (a.y - sy) - (c.y - sy) * (a.x - sx)) * sign;
            const float wc = ((a.x - sx) * (b.y - sy) - (a.y - sy) * (b.x - sx)) * sign;
            // The small tolerance lets both triangles at a shared edge claim its pixels, so
            // rounding leaves no cracks.
            if (!(wa >= -0.0001f && wb >= -0.0001f && wc >= -0.0001f)) continue;
            // The three weights add up to abs_area, so the one for a is implied. Linear
            // interpolation is exact here apart from rounding, because the projection has no
            // perspective.
            const float z = a.z + (wb / abs_area) * (b.z - a.z) + (wc / abs_area) * (c.z - a.z);
            float& stored = canvas.depth(px, py);
            // Strict comparison: at equal depth the triangle drawn first keeps the pixel.
            if (stored > z) {
                stored = z;
                canvas.set(px, py, colour);
            }
        }
    }
}

// Steps one pixel at a time along the longer screen axis: dx = 10, dy = 4 gives 11 points, both
// ends included. It tests depth but never stores it, so the outline pass sees surfaces only.
void draw_line(Canvas& canvas, const PreviewView& v, const Projection& proj, const Vec3& p0, const Vec3& p1) {
    const auto a = proj(p0), b = proj(p1);
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float steps = std::ceil(std::fmax(std::fabs(dx), std::fabs(dy)));
    // Bounds the loop; a longer line is dropped whole, not shortened.
    const double limit = std::max<double>(2048.0, 2.0 * canvas.size());
    if (!(steps > 0.0f) || !(double(steps) <= limit)) return;  // also NaN
    const std::int64_t n = std::int64_t(steps);
    for (std::int64_t i = 0; i <= n; ++i) {
        const float t = float(i) / float(n);
        const float fx = std::round(a.x + dx * t), fy = std::round(a.y + dy * t);
        if (!(fx >= float(v.x0) && fx < float(v.x1) && fy >= float(v.y0) && fy < float(v.y1))) continue;
        const std::int64_t x = std::int64_t(fx), y = std::int64_t(fy);
        const float depth = a.z + t * (b.z - a.z);
        // The line may lie up to 0.0035 behind the stored depth. Without that margin, an edge
        // would flicker in and out of the very faces it borders.
        if (!(depth - 0.0025f <= canvas.depth(x, y) + 0.001f)) continue;
        std::uint8_t* p = canvas.px(x, y);
        // Keeps three eighths of the old colour and adds a dark blue tint: (200, 200, 200) becomes
        // (95, 101, 111).
        p[0] = std::uint8_t(3 * p[0] / 8 + 20);
        p[1] = std::uint8_t((3 * p[1] + 210) / 8);
        p[2] = std::uint8_t((3 * p[2] + 290) / 8);
    }
}

// The one-pixel margin keeps all eight neighbours inside the same tile, so depths from another
// view are never compared.
void outline_pass(Canvas& canvas, const PreviewView& v) {
    const std::int64_t last = std::int64_t(canvas.size()) - 2;
    const std::int64_t xa = std::max<std::int64_t>(v.x0 + 1, 1), xb = std::min<std::int64_t>(v.x1 - 2, last);
    const std::int64_t ya = std::max<std::int64_t>(v.y0 + 1, 1), yb = std::min<std::int64_t>(v.y1 - 2, last);
    for (std::int64_t y = ya; y <= yb; ++y) {
        for (std::int64_t x = xa; x <= xb; ++x) {
            const float d = canvas.depth(x, y);
            // Background pixels stay as they are, which puts the outline on the model's side of
            // its silhouette.
            if (!std::isfinite(d)) continue;
            bool outline = false;
            float s = 0.0f;
            for (int oy = -1; oy <= 1; ++oy)
                for (int ox = -1; ox <= 1; ++ox) {
                    if (!ox && !oy) continue;
                    const float e = canvas.depth(x + ox, y + oy);
                    const float diff = d - e;
                    // Background or a much nearer neighbour makes this pixel an outline. Smaller
                    // steps add up to a soft shadow on the farther surface, and those up to 0.0025
                    // are ignored.
                    if (!std::isfinite(e) || diff > 0.045f) outline = true;
                    else if (diff > 0.0025f) s += diff;
                }
            std::uint8_t* p = canvas.px(x, y);
            if (outline) {
                p[0] = std::uint8_t((3 * p[0] + 150) / 8);
                p[1] = std::uint8_t((3 * p[1] + 190) / 8);
                p[2] = std::uint8_t((3 * p[2] + 260) / 8);
            } else if (s > 0.0f) {
                // A sum of 0.05 gives the factor 0.86; the darkening stops at 32 percent, reached
                // at a sum of about 0.114.
                const float f = 1.0f - std::fmin(2.8f * s, 0.32f);
                for (int k = 0; k < 3; ++k) p[k] = to_byte(float(p[k]) * f);
            }
        }
    }
}

// Each glyph cell becomes 2 × 2 pixels, so a letter is 6 × 10 and the advance of 8 leaves a gap of
// 2. A character without a glyph leaves a blank of the same width.
void draw_caption(Canvas& canvas, const PreviewView& v) {
    std::int64_t x = std::int64_t(v.x0) + 8;
    const std::int64_t y = std::int64_t(v.y0) + 8;
    const std::int64_t size = canvas.size();
    for (char ch : v.caption) {
        for (const Glyph& g : font) {
            if (g.ch != ch) continue;
            for (int row = 0; row < 5; ++row)
                for (int col = 0; col < 3; ++col) {
                    if (!(g.rows[row] & (4 >> col))) continue;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx) {
                            const std::int64_t px = x + 2 * col + dx, py = y + 2 * row + dy;
                            if (px >= 0 && px < size && py >= 0 && py < size) canvas.set(px, py, caption_colour);
                        }
                }
        }
        x += 8;
    }
}

} // namespace

plexa::expected<std::vector<std::uint8_t>, std::string> rasterize_to_png(const Mesh& mesh, std::uint32_t size,
                                                                       const std::vector<PreviewView>& views,
                                                                       bool quad_dividers) {
    if (mesh.faces.empty() || mesh.positions.empty()) return plexa::unexpected(std::string(render_text::empty_mesh));
    Canvas canvas(size);

    // Shared by every view: face normals, the triangle list and the feature edges.
    std::vector<Vec3> normals(mesh.faces.size());
    std::vector<TriangleRecord> triangles;
    triangles.reserve(mesh.faces.size() * 2);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const Vec3 n = face_normal(mesh, f);
        // Stored before the degenerate test, so that normals keeps one entry per face under the
        // same index.
        normals[f] = n;
        if (length_squared(n) <= 1e-18) continue;
        const Face& face = mesh.faces[f];
        std::array<float, 3> colour = fallback_colour;
        if (face.material_index < mesh.materials.size()) {
            const auto& c = mesh.materials[face.material_index].color;
            colour = {c[0], c[1], c[2]};
        }
        for (const Triangle& t : triangulate_face(mesh, f))
            triangles.push_back({{mesh.positions[t[0]], mesh.positions[t[1]], mesh.positions[t[2]]}, n, colour});
    }
    // The edges do not depend on the view direction, so one list serves every tile.
    const std::vector<EdgeKey> edges = feature_edges(mesh, normals, true);

    for (const PreviewView& v : views) {
        const Projection proj = fit(mesh, v);
        // Both lights are built from the view's own axes, so they move with the camera and each
        // tile is lit from the same screen directions.
        const Vec3 light_a = normalize_or_zero(-0.6 * v.right + 0.3 * v.up - 0.5 * v.dir);
        const Vec3 light_b = normalize_or_zero(0.45 * v.right + 0.65 * v.up - 0.62 * v.dir);
        for (const TriangleRecord& t : triangles) fill_triangle(canvas, v, proj, t, light_a, light_b);
        for (const EdgeKey& e : edges) draw_line(canvas, v, proj, mesh.positions[e.a], mesh.positions[e.b]);
        outline_pass(canvas, v);
        // Drawn after the outline pass, which would otherwise darken caption pixels lying over the
        // model.
        if (!v.caption.empty()) draw_caption(canvas, v);
    }
    // Drawn after all views, over the first column of the right tiles and the first row of the
    // lower ones; half must match the split in preview_layout.
    if (quad_dividers) {
        const std::uint32_t half = size / 2;
        for (std::uint32_t i = 0; i < size; ++i) {
            canvas.set(i, half, divider_colour);
            canvas.set(half, i, divider_colour);
        }
    }
    return encode_png_rgb(canvas.rgb(), size, size);
}

} // namespace plexa
