// Loading 32 MiB model files: our readers (load_asset, the same path a script's `load` takes;
// large text files are read in parallel pieces) against assimp's Importer::ReadFile (one
// thread), both from a warm page cache, in one run, best of N. A second column holds our text
// readers to one piece, for the single-thread comparison. Assimp runs
// without post-processing (the least it does) and, for a like-for-like weld, also with
// aiProcess_JoinIdenticalVertices. Files: an OBJ triangle soup with normals (as many exporters
// write it), an ASCII STL, a flat-shaded GLB with normals, UVs and colours; each stays inside
// the import budgets (32 MiB, 200,000 faces, 600,000 vertices per accessor).
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "plexa-core/import/glb_reader.hpp"
#include "plexa-core/import/model_import.hpp"
#include "plexa-core/import/obj_reader.hpp"
#include "plexa-core/import/stl_reader.hpp"
#include "plexa-core/scene.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// 32 · 2^20 bytes, compared with the size of the whole file, headers included.
constexpr std::size_t kBudget = 33554432;

// p[k][d] is coordinate d of corner k; the one normal serves all three corners.
struct Tri {
    float p[3][3];
    float n[3];
};

// A torus of `count` triangles (a grid of quads split in two), with flat normals.
std::vector<Tri> torus_triangles(std::size_t count) {
    // The grid has about twice as many steps around as rings, and both are rounded down, so the
    // result may hold fewer triangles than asked. For 20,000: 10,000 quads, 70 rings, 142 around,
    // so 9,940 quads and 19,880 triangles. `count` has to be at least 4, or `rings` is 0 and the
    // next line divides by it.
    const std::size_t quads = count / 2;
    const std::size_t rings = std::size_t(std::sqrt(double(quads) / 2));
    const std::size_t around = quads / rings;
    std::vector<Tri> out;
    out.reserve(count);
    // The modulo makes the last column and ring use angle 0 again, not 2π, so the corners that
    // meet at the seam have exactly equal coordinates, not ones that differ by rounding.
    const auto point = [&](std::size_t i, std::size_t j) {
        const double u = 2 * std::numbers::pi * double(i % around) / double(around);
        const double v = 2 * std::numbers::pi * double(j % rings) / double(rings);
        return std::array<double, 3>{(2 + 0.7 * std::cos(v)) * std::cos(u), (2 + 0.7 * std::cos(v)) * std::sin(u),
                                     0.7 * std::sin(v)};
    };
    const auto tri = [&](std::array<double, 3> a, std::array<double, 3> b, std::array<double, 3> c) {
        Tri t{};
        const std::array<double, 3>* pts[3] = {&a, &b, &c};
        for (int k = 0; k < 3; ++k)
            for (int d = 0; d < 3; ++d) t.p[k][d] = float((*pts[k])[d]);
        // The normal is the cross product of two edges, taken from the double coordinates before
        // they are rounded to float. The corner order used below makes it point out of the tube.
        const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
        const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
        double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
        t.n[0] = float(nx / len), t.n[1] = float(ny / len), t.n[2] = float(nz / len);
        out.push_back(t);
    };
    for (std::size_t i = 0; i < around && out.size() + 2 <= count; ++i)
        for (std::size_t j = 0; j < rings && out.size() + 2 <= count; ++j) {
            tri(point(i, j), point(i + 1, j), point(i + 1, j + 1));
            tri(point(i, j), point(i + 1, j + 1), point(i, j + 1));
        }
    return out;
}

// A soup: three positions per triangle, none shared, and one normal per triangle.
std::string obj_text(const std::vector<Tri>& tris) {
    std::string s = "# torus soup\no torus\n";
    char line[160];
    // snprintf returns the length written, which append takes as the count. This holds only while
    // a line fits the buffer, so a longer format needs a larger `line`.
    for (const Tri& t : tris)
        for (const auto& p : t.p) s.append(line, std::snprintf(line, sizeof line, "v %.9f %.9f %.9f\n", p[0], p[1], p[2]));
    for (const Tri& t : tris) s.append(line, std::snprintf(line, sizeof line, "vn %.7f %.7f %.7f\n", t.n[0], t.n[1], t.n[2]));
    // OBJ indices start at 1, and the empty slot between the slashes is the missing texture
    // coordinate. Triangle i = 1 becomes "f 4//2 5//2 6//2".
    for (std::size_t i = 0; i < tris.size(); ++i)
        s.append(line, std::snprintf(line, sizeof line, "f %zu//%zu %zu//%zu %zu//%zu\n", 3 * i + 1, i + 1, 3 * i + 2,
                                     i + 1, 3 * i + 3, i + 1));
    return s;
}

// STL has no index list, so each facet spells out its three corners, here with seven significant
// digits.
std::string stl_text(const std::vector<Tri>& tris) {
    std::string s = "solid torus\n";
    char line[200];
    for (const Tri& t : tris) {
        s.append(line, std::snprintf(line, sizeof line, "  facet normal %e %e %e\n    outer loop\n", t.n[0], t.n[1], t.n[2]));
        for (const auto& p : t.p)
            s.append(line, std::snprintf(line, sizeof line, "      vertex %e %e %e\n", p[0], p[1], p[2]));
        s += "    endloop\n  endfacet\n";
    }
    return s + "endsolid torus\n";
}

// Lowest byte first, as GLB requires, whatever the byte order of the machine: 2 is written as 2,
// 0, 0, 0.
void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
}
void putf(std::string& s, float f) { put32(s, std::bit_cast<std::uint32_t>(f)); }

// The GLB container: header, the JSON chunk padded with spaces, the BIN chunk.
std::string glb_container(std::string json, const std::string& bin) {
    while (json.size() % 4) json += ' ';
    std::string out = "glTF";
    put32(out, 2);
    // The total counts the 12-byte header, two 8-byte chunk headers and both chunks. The JSON has
    // been padded by now, so its length is final here and in the chunk header.
    put32(out, std::uint32_t(12 + 8 + json.size() + 8 + bin.size()));
    put32(out, std::uint32_t(json.size()));
    out += "JSON";
    out += json;
    // `bin` is not padded here, so callers have to pass a multiple of four bytes. Both do, as they
    // write only four-byte values.
    put32(out, std::uint32_t(bin.size()));
    // The explicit length 4 keeps the closing zero byte; built from the literal alone, the string
    // would end before it and shift all that follows.
    out += std::string("BIN\0", 4);
    return out + bin;
}

// One entry per corner in each of five streams: 12 bytes of position, 12 of normal, 8 of UV, 16 of
// colour and 4 of index, 52 in all or 156 per triangle. At that size 200,000 triangles stay below
// 32 MiB, so for this file the triangle limit decides, not the byte budget.
std::string glb_file(const std::vector<Tri>& tris) {
    const std::size_t n = tris.size() * 3;
    std::string pos, nrm, uv, col, idx;
    for (std::size_t t = 0; t < tris.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            for (float f : tris[t].p[k]) putf(pos, f);
            for (float f : tris[t].n) putf(nrm, f);
            putf(uv, tris[t].p[k][0] * 0.25f);
            putf(uv, tris[t].p[k][1] * 0.25f);
            for (float f : {0.8f, 0.5f, 0.2f, 1.0f}) putf(col, f);
            put32(idx, std::uint32_t(3 * t + k));
        }
    // Bounds of the positions, which glTF requires on the POSITION accessor. The start values lie
    // far outside the torus, whose coordinates stay within ±2.7.
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (const Tri& t : tris)
        for (const auto& p : t.p)
            for (int d = 0; d < 3; ++d) lo[d] = std::min(lo[d], p[d]), hi[d] = std::max(hi[d], p[d]);
    // The order of this sum, of the lengths in the loop below and of the bufferView numbers in the
    // JSON has to agree: each view's offset is the sum of the lengths before it.
    const std::string bin = pos + nrm + uv + col + idx;
    std::size_t off = 0;
    std::string views;
    for (std::size_t len : {pos.size(), nrm.size(), uv.size(), col.size(), idx.size()}) {
        views += (views.empty() ? "" : ",") + std::string("{\"buffer\":0,\"byteOffset\":") + std::to_string(off) +
                 ",\"byteLength\":" + std::to_string(len) + "}";
        off += len;
    }
    char mm[200];
    // Nine significant digits bring a float back exactly, so the stated bounds equal the stored
    // extremes.
    std::snprintf(mm, sizeof mm, "\"min\":[%.9g,%.9g,%.9g],\"max\":[%.9g,%.9g,%.9g]", lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    const std::string N = std::to_string(n);
    // Component type 5126 goes with the streams written by putf, 5125 with the indices written by
    // put32. The count is the same for all five accessors, since no corner is shared.
    std::string json = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"bench\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
                       "\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,"
                       "\"NORMAL\":1,\"TEXCOORD_0\":2,\"COLOR_0\":3},\"indices\":4}]}],\"accessors\":["
                       "{\"bufferView\":0,\"componentType\":5126,\"count\":" + N + ",\"type\":\"VEC3\"," + mm + "},"
                       "{\"bufferView\":1,\"componentType\":5126,\"count\":" + N + ",\"type\":\"VEC3\"},"
                       "{\"bufferView\":2,\"componentType\":5126,\"count\":" + N + ",\"type\":\"VEC2\"},"
                       "{\"bufferView\":3,\"componentType\":5126,\"count\":" + N + ",\"type\":\"VEC4\"},"
                       "{\"bufferView\":4,\"componentType\":5125,\"count\":" + N + ",\"type\":\"SCALAR\"}],"
                       "\"bufferViews\":[" + views + "],\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) + "}]}";
    return glb_container(std::move(json), bin);
}

// What exporters write: a torus of `quads` grid quads over as many shared positions, each quad
// two triangles of a u32 index list (no normals, so nothing splits a vertex).
std::string glb_shared_file(std::size_t quads) {
    // For 100,000 quads: 223 rings and 448 around, so 99,904 positions and 199,808 triangles. That
    // is about 3.4 MiB, which is why this file is not fitted to the budget.
    const std::size_t rings = std::size_t(std::sqrt(double(quads) / 2));
    const std::size_t around = quads / rings;
    std::string pos, idx;
    for (std::size_t i = 0; i < around; ++i)
        for (std::size_t j = 0; j < rings; ++j) {
            const double u = 2 * std::numbers::pi * double(i) / double(around);
            const double v = 2 * std::numbers::pi * double(j) / double(rings);
            putf(pos, float((2 + 0.7 * std::cos(v)) * std::cos(u)));
            putf(pos, float((2 + 0.7 * std::cos(v)) * std::sin(u)));
            putf(pos, float(0.7 * std::sin(v)));
        }
    // Positions were written ring by ring within each step around, so i is multiplied by `rings`.
    // Both directions wrap, which closes the torus without repeated positions.
    const auto at = [&](std::size_t i, std::size_t j) { return std::uint32_t((i % around) * rings + j % rings); };
    for (std::size_t i = 0; i < around; ++i)
        for (std::size_t j = 0; j < rings; ++j)
            for (std::uint32_t k : {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)})
                put32(idx, k);
    const std::string V = std::to_string(around * rings), I = std::to_string(6 * around * rings);
    std::string json = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"bench\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
                       "\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1}]}],"
                       "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":" + V + ",\"type\":\"VEC3\"},"
                       "{\"bufferView\":1,\"componentType\":5125,\"count\":" + I + ",\"type\":\"SCALAR\"}],"
                       "\"bufferViews\":[{\"buffer\":0,\"byteLength\":" + std::to_string(pos.size()) + "},"
                       "{\"buffer\":0,\"byteOffset\":" + std::to_string(pos.size()) + ",\"byteLength\":" +
                       std::to_string(idx.size()) + "}],\"buffers\":[{\"byteLength\":" +
                       std::to_string(pos.size() + idx.size()) + "}]}";
    // The indices directly follow the positions, matching the second view's byteOffset of
    // pos.size().
    return glb_container(std::move(json), pos + idx);
}

// Nearly as many triangles (even, at most `limit`) as fit the budget: the size per triangle
// is measured on a sample, then the count shrinks until the file fits.
template <class F> std::string largest_within_budget(F&& make, std::size_t limit, std::size_t& count) {
    // The estimate can come out too low: face indices in an OBJ have more digits in a large file
    // than in this sample. The loop below therefore tests the real size.
    const std::size_t sample = 20000;
    const double per_triangle = double(make(torus_triangles(sample)).size()) / double(sample);
    // Clearing the lowest bit makes the count even, as each quad gives two triangles; taking away
    // 2,000 at a time keeps it so. `count` is also the caller's result.
    count = std::min(limit, std::size_t(double(kBudget) / per_triangle * 0.998)) & ~std::size_t(1);
    for (;;) {
        std::string s = make(torus_triangles(count));
        if (s.size() <= kBudget) return s;
        count -= 2000;
    }
}

// The best of `runs` timings: the machine is shared, and the fastest run is the one least
// disturbed by others (both readers are treated alike).
template <class F> double best_ms(int runs, F&& f) {
    // `runs` has to be at least 1, or this start value is returned; main clamps its argument for
    // that.
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    // Arguments: the number of runs per reader (default 15), and a folder to keep the files in.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    // With a folder argument the files stay and a later run reuses them by name alone. After a
    // change to a generator, delete them, or the old contents are timed.
    const bool keep = argc > 2;
    const fs::path dir = keep ? fs::path(argv[2]) : fs::temp_directory_path() / "zarn-bench-import";
    fs::create_directories(dir);
    // `triangles` stays 0 for a reused file and for shared.glb; the table prints the count from
    // reading instead.
    struct File {
        const char* name;
        std::size_t triangles = 0;  // as written
    } files[] = {{"torus.obj"}, {"torus.stl"}, {"torus.glb"}, {"shared.glb"}};
    for (File& f : files) {
        const fs::path path = dir / f.name;
        const std::string ext = path.extension().string();
        std::string bytes;
        if (keep && fs::exists(path)) continue;  // kept from an earlier run
        // The two GLB files share an extension, so they are told apart by name, compared as text
        // through string_view and not as pointers.
        if (ext == ".obj") bytes = largest_within_budget(obj_text, 200000, f.triangles);
        if (ext == ".stl") bytes = largest_within_budget(stl_text, 200000, f.triangles);
        if (f.name == std::string_view("torus.glb")) bytes = largest_within_budget(glb_file, 200000, f.triangles);
        if (f.name == std::string_view("shared.glb")) bytes = glb_shared_file(100000);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a reader opens the file.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    std::printf("%-10s %6s %10s %10s %14s %10s %13s %7s %9s\n", "file", "MiB", "triangles", "ours",
                "ours 1 thread", "assimp", "assimp+join", "ratio", "1 thread");
    double worst = 0, worst_one = 0;
    for (const File& f : files) {
        const std::string path = (dir / f.name).string();
        const double mib = double(fs::file_size(path)) / (1 << 20);
        // Made outside the timed function, so building the scene is not measured.
        plexa::Scene scene;
        std::size_t faces = 0, assimp_faces = 0;
        const double ours = best_ms(runs, [&] {
            auto m = plexa::load_asset(scene, path, std::nullopt);
            if (!m) {
                std::fprintf(stderr, "ours failed on %s: %s\n", f.name, m.error().c_str());
                std::exit(1);
            }
            // Kept as the reference for this file: the one-thread read has to match it, and it is
            // compared with assimp's count.
            faces = m->faces.size();
        });
        const auto assimp_read = [&](unsigned flags) {
            // The importer owns the scene it returns, so `s` is valid only inside this function.
            // Freeing it falls within the timing, as freeing `m` does for our reader.
            Assimp::Importer importer;
            const aiScene* s = importer.ReadFile(path, flags);
            if (!s) {
                std::fprintf(stderr, "assimp failed on %s: %s\n", f.name, importer.GetErrorString());
                std::exit(1);
            }
            // Reset on each call, as best_ms repeats it; the sum covers all meshes of the scene.
            assimp_faces = 0;
            for (unsigned i = 0; i < s->mNumMeshes; ++i) assimp_faces += s->mMeshes[i]->mNumFaces;
        };
        // The same readers held to one piece of text (one thread), the file read alike.
        const std::string ext = fs::path(path).extension().string();
        // Reading the file is inside the timing, so this column stays comparable with the others,
        // which also start from a path.
        const double one_thread = best_ms(runs, [&] {
            std::ifstream in(path, std::ios::binary);
            std::vector<std::uint8_t> bytes(fs::file_size(path));
            in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
            // The 1 is the number of pieces for the text readers. read_glb takes no such number,
            // so for GLB files this column calls the reader in its usual way.
            auto m = ext == ".obj" ? plexa::read_obj(bytes, 1)
                     : ext == ".stl" ? plexa::read_stl(bytes, 1)
                                     : plexa::read_glb(bytes, std::nullopt);
            // A different face count would mean the two columns timed different work, so the run
            // stops.
            if (!m || m->faces.size() != faces) std::exit(1);
        });
        const double plain = best_ms(runs, [&] { assimp_read(0); });
        const double joined = best_ms(runs, [&] { assimp_read(aiProcess_JoinIdenticalVertices); });
        // Our time over assimp's: 40 ms against 100 ms gives 0.40, so smaller is better and the
        // goal applies to the largest ratio of all files.
        const double ratio = ours / plain;
        worst = std::max(worst, ratio);
        worst_one = std::max(worst_one, one_thread / plain);
        std::printf("%-10s %6.2f %10zu %7.1f ms %11.1f ms %7.1f ms %10.1f ms %7.2f %9.2f\n", f.name, mib, faces, ours,
                    one_thread, plain, joined, ratio, one_thread / plain);
        // Printed only on a difference; assimp's count is from its last run, the one that joins
        // vertices.
        if (faces != assimp_faces) std::printf("  (faces: ours %zu, assimp %zu)\n", faces, assimp_faces);
    }
    std::printf("ours / assimp (no post-processing), worst file = %.2f (goal <= 0.5); held to one thread %.2f\n",
                worst, worst_one);
    // Only the temporary folder is removed, never one named by the user.
    if (!keep) fs::remove_all(dir);
    return 0;
}
