/*
 * Flattens a mesh into triangle records with a cached box, plane and centroid, and tests by vertex
 * index whether such triangles close up. The soup builder triangulates each face, drops triangles
 * too small or flat to have a usable normal, and stores the face's tag list as an index into a
 * list that the caller owns and may share between calls. The corner indices it can collect on the
 * way are the input the closedness test expects. That test rejects repeated corners first, then
 * leaves the edge matching to the pairing routine.
 */
#include "plexa-core/boolean/soup.hpp"

#include <algorithm>
#include <cmath>

#include "plexa-core/face_geometry.hpp"

namespace plexa {

std::optional<SoupTriangle> make_soup_triangle(const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 n = cross(b - a, c - a);
    const double len = length(n);
    // A triangle with a NaN corner is kept, the tree and tests bear it.
    if (soup_skips(len, a, b, c)) return std::nullopt;
    SoupTriangle t;
    for (int k = 0; k < 3; ++k) {
        // The box ignores NaN coordinates, so an axis comes out NaN only when all three corners
        // are NaN there.
        t.box_min[k] = min_skip_nan(a[k], min_skip_nan(b[k], c[k]));
        t.box_max[k] = max_skip_nan(a[k], max_skip_nan(b[k], c[k]));
    }
    t.corners = {a, b, c};
    // A zero length cannot reach this division, since soup_skips drops everything below 1e-20; a
    // NaN length passes and makes the normal NaN.
    t.normal = n / len;
    t.plane_offset = dot(t.normal, a);
    t.centroid = (a + b + c) / 3.0;
    return t;
}

std::uint32_t intern_tag_set(TagSets& tag_sets, const FaceTags& tags) {
    for (std::size_t i = 0; i < tag_sets.size(); ++i)
        if (tag_sets[i] == tags) return static_cast<std::uint32_t>(i);
    // Sets are only appended, so indices already stored in triangles stay valid.
    tag_sets.push_back(tags);
    return static_cast<std::uint32_t>(tag_sets.size() - 1);
}

std::vector<SoupTriangle> build_triangle_soup(const Mesh& mesh, std::optional<std::string_view> tag,
                                              std::span<const std::uint16_t> material_remap,
                                              TagSets& tag_sets, SoupCorners* corners) {
    std::vector<SoupTriangle> soup;
    soup.reserve(mesh.faces.size() * 2);
    if (corners) {
        corners->clear();
        // Nulling the local pointer turns off the later pushes, because larger indices would not
        // fit 32 bits.
        if (mesh.positions.size() >= (std::size_t{1} << 32)) corners = nullptr;
        else corners->reserve(mesh.faces.size() * 2);
    }
    // Consecutive faces usually share their tag list: remember the last one to skip the search.
    const FaceTags* last_tags = nullptr;
    std::uint32_t last_set = 0;
    FaceTags tagged;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const Face& face = mesh.faces[f];
        const FaceTags* list = &face.tags;
        if (tag && !face_has_tag(face, *tag)) {
            tagged = face.tags;
            tagged.emplace_back(*tag);
            list = &tagged;
        }
        std::uint32_t set;
        if (last_tags && *last_tags == *list) {
            set = last_set;
        } else {
            set = intern_tag_set(tag_sets, *list);
            last_set = set;
        }
        // Points at the stored copy, not at `tagged`, which later faces overwrite. It is taken
        // again after each interning because an append may move the sets.
        last_tags = &tag_sets[set];

        std::uint16_t material = face.material_index;
        if (!material_remap.empty())
            material = material < material_remap.size() ? material_remap[material] : std::uint16_t{0};

        for (const Triangle& tri : triangulate_face(mesh, f)) {
            auto t = make_soup_triangle(mesh.positions[tri[0]], mesh.positions[tri[1]], mesh.positions[tri[2]]);
            // A skipped triangle adds no corner entry either, so both lists keep the same length
            // and order.
            if (!t) continue;
            t->face_id = face.face_id;
            t->tag_set = set;
            t->material_index = material;
            soup.push_back(*t);
            if (corners)
                corners->push_back({static_cast<std::uint32_t>(tri[0]), static_cast<std::uint32_t>(tri[1]),
                                    static_cast<std::uint32_t>(tri[2])});
        }
    }
    return soup;
}

bool triangle_edges_pair_up(std::initializer_list<std::span<const std::array<std::uint32_t, 3>>> lists,
                            std::size_t vertices) {
    // Each edge use goes to the bucket of its smaller vertex as (larger vertex, runs upwards);
    // the edges pair up exactly when every bucket, sorted, is a run of pairs {2m, 2m + 1} with
    // distinct m.
    if (vertices >= (std::size_t{1} << 31)) return false;
    auto each_edge = [&](const auto& visit) {
        for (const auto& list : lists)
            for (const auto& c : list)
                for (int k = 0; k < 3; ++k)
                    if (c[k] != c[(k + 1) % 3]) visit(c[k], c[(k + 1) % 3]);
    };
    // Bucket v is counted in start[v + 1], so the running sum leaves its first slot in start[v]
    // and its end in start[v + 1]: counts 2, 0, 4 give 0, 2, 2, 6.
    std::vector<std::uint32_t> start(vertices + 1, 0);
    bool in_range = true;
    each_edge([&](std::uint32_t p, std::uint32_t q) {
        if (p >= vertices || q >= vertices) in_range = false;
        else ++start[std::min(p, q) + 1];
    });
    if (!in_range) return false;
    for (std::size_t v = 1; v <= vertices; ++v) start[v] += start[v - 1];
    std::vector<std::uint32_t> use(start[vertices]), fill(start.begin(), start.end() - 1);
    // Edge 3 to 7 enters bucket 3 as 15 and edge 7 to 3 as 14, so a matched pair sorts to 14, 15.
    // `fill` advances while `start` keeps the bucket bounds.
    each_edge([&](std::uint32_t p, std::uint32_t q) { use[fill[std::min(p, q)]++] = p < q ? (q << 1) | 1u : p << 1; });
    for (std::size_t v = 0; v < vertices; ++v) {
        std::uint32_t* first = use.data() + start[v];
        std::uint32_t* last = use.data() + start[v + 1];
        if ((last - first) & 1) return false;
        if (last - first <= 16) {
            for (std::uint32_t* i = first + 1; i < last; ++i) {
                const std::uint32_t x = *i;
                std::uint32_t* j = i;
                for (; j > first && j[-1] > x; --j) *j = j[-1];
                *j = x;
            }
        } else {
            std::sort(first, last);
        }
        // An edge used twice each way sorts to 14, 14, 15, 15 and fails at once, as the second
        // entry is not 15.
        for (std::uint32_t* i = first; i < last; i += 2)
            if ((i[0] & 1) != 0 || i[1] != (i[0] | 1) || (i + 2 < last && (i[2] >> 1) == (i[0] >> 1))) return false;
    }
    return true;
}

bool soup_is_closed(std::span<const std::array<std::uint32_t, 3>> corners) {
    // With no triangles the pairing test would find nothing unmatched and return true.
    if (corners.empty()) return false;
    std::uint32_t vertices = 0;
    for (const auto& c : corners)
        for (int k = 0; k < 3; ++k) {
            // A triangle 5, 5, 7 must be refused here: its edges 5 to 7 and 7 to 5 would pair with
            // each other.
            if (c[k] == c[(k + 1) % 3]) return false;
            vertices = std::max(vertices, c[k] + 1);
        }
    return triangle_edges_pair_up({corners}, vertices);
}

} // namespace plexa
