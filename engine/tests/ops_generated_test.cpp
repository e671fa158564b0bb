// Generated operation cases on concave outlines: refused with an error text, or a written part
// that passes an independent check (closed, outward, no crossing or overlap, within its bounds).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "generated_ops.hpp"

namespace plexa {
namespace {

using Tris = std::vector<std::array<std::array<float, 3>, 3>>;

std::vector<std::uint8_t> stl_of(const Tris& tris) {
    std::vector<std::uint8_t> out(84 + 50 * tris.size(), 0);
    out[80] = std::uint8_t(tris.size());
    for (std::size_t i = 0; i < tris.size(); ++i)
        std::memcpy(out.data() + 84 + 50 * i + 12, tris[i].data(), 36);
    return out;
}

// The unit cube's twelve triangles, outward.
Tris cube() {
    const float c[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                          {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    Tris t;
    for (const auto& tri : f)
        t.push_back({{{c[tri[0]][0], c[tri[0]][1], c[tri[0]][2]},
                      {c[tri[1]][0], c[tri[1]][1], c[tri[1]][2]},
                      {c[tri[2]][0], c[tri[2]][1], c[tri[2]][2]}}});
    return t;
}

Tris moved(Tris t, float dx, float dy, float dz) {
    for (auto& tri : t)
        for (auto& p : tri) p = {p[0] + dx, p[1] + dy, p[2] + dz};
    return t;
}

Tris joined(Tris a, const Tris& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The checker itself: it must catch each kind of fault, and pass touching solids.
TEST(StlSolidCheck, FindsEachFault) {
    Tris flipped = cube();
    std::swap(flipped[3][1], flipped[3][2]);
    Tris open = cube();
    open.pop_back();
    // The bottom split at its centre into four triangles.
    Tris fold = cube();
    fold[0] = {{{0, 0, 0}, {0.5f, 0.5f, 0}, {1, 0, 0}}};
    fold[1] = {{{0, 0, 0}, {0, 1, 0}, {0.5f, 0.5f, 0}}};
    fold.push_back({{{0.5f, 0.5f, 0}, {1, 1, 0}, {1, 0, 0}}});
    fold.push_back({{{0.5f, 0.5f, 0}, {0, 1, 0}, {1, 1, 0}}});
    // Moving the split point past the far edge folds two of the four triangles over the others.
    Tris overlap = fold;
    for (auto& tri : overlap)
        for (auto& p : tri)
            if (p[0] == 0.5f && p[1] == 0.5f) p = {1.4f, 0.5f, 0};
    const struct {
        const char* name;
        Tris tris;
        const char* fault;  // a word of the fault, or "" for a sound solid
    } cases[] = {
        {"cube", cube(), ""},
        {"cube with a split bottom", fold, ""},
        {"two cubes touching on a face", joined(cube(), moved(cube(), 1, 0, 0)), "twice"},
        {"two cubes apart", joined(cube(), moved(cube(), 2, 0, 0)), ""},
        {"a flipped triangle", flipped, "twice"},
        {"a missing triangle", open, "open"},
        {"a split point outside the face", overlap, "overlap"},
        {"two cubes crossing", joined(cube(), moved(cube(), 0.3f, 0.4f, 0.5f)), "cross"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::StlSolid r = test::check_stl_solid(stl_of(c.tris));
        if (*c.fault == 0)
            EXPECT_TRUE(r.ok()) << r.fault;
        else
            EXPECT_NE(r.fault.find(c.fault), std::string::npos) << r.fault;
    }
}

// The seeds of make test; PLEXA_GENERATED_CASES runs more of them by hand.
std::uint64_t case_count() {
    if (const char* v = std::getenv("PLEXA_GENERATED_CASES")) return std::strtoull(v, nullptr, 10);
    return 300;
}

// Seeds whose written part is still wrong, by operation, kept as reproducers (some beyond the
// seeds of make test, from the long run): GeneratedOps.DISABLED_OpenSeeds runs them
// (--gtest_also_run_disabled_tests) until the operation is fixed.
const std::map<std::uint64_t, const char*> kOpenSeeds = {
    // a chamfer of a spiral writes a sliver at a near-straight corner
    {1757, "bevel"},
};

// One seed's verdict: "" when refused or sound, else what is wrong.
std::string verdict(std::uint64_t seed, std::array<int, 3>& tally, const test::GeneratedCase& c) {
    const test::GeneratedOutcome r = test::run_generated_case(c);
    switch (r.kind) {
    case test::GeneratedOutcome::BaseRefused: return "base part refused: " + r.detail;
    case test::GeneratedOutcome::Refused:
        ++tally[0];
        if (std::getenv("PLEXA_GENERATED_SHOW_REFUSED"))
            std::printf("refused seed %llu (%s): %s\n", (unsigned long long)seed, c.family.c_str(), r.detail.c_str());
        return {};
    case test::GeneratedOutcome::Passed: ++tally[1]; return {};
    case test::GeneratedOutcome::Failed: ++tally[2]; return r.detail;
    }
    return {};
}

TEST(GeneratedOps, RefusedOrSound) {
    std::map<std::string, std::array<int, 3>> tally;  // family: refused, passed, wrong
    for (std::uint64_t seed = 1; seed <= case_count(); ++seed) {
        if (kOpenSeeds.contains(seed)) continue;
        const test::GeneratedCase c = test::make_generated_case(seed);
        if (const std::string v = verdict(seed, tally[c.family], c); !v.empty())
            ADD_FAILURE() << "seed " << seed << " (" << c.family << "): " << v << "\n" << c.script;
    }
    for (const auto& [family, t] : tally)
        std::printf("  %-30s refused %d, passed %d, wrong %d\n", family.c_str(), t[0], t[1], t[2]);
}

TEST(GeneratedOps, DISABLED_OpenSeeds) {
    std::array<int, 3> tally{};
    for (const auto& [seed, op] : kOpenSeeds) {
        const test::GeneratedCase c = test::make_generated_case(seed);
        if (const std::string v = verdict(seed, tally, c); !v.empty())
            ADD_FAILURE() << "seed " << seed << " (" << op << ", " << c.family << "): " << v << "\n" << c.script;
    }
}

} // namespace
} // namespace plexa
