/*
 * Answers a check from a ring of verdicts, searched linearly by check and fingerprint, and runs
 * the check only when none matches. The mutex is held for the search and again for the insert, but
 * not while the check runs. A hit does not refresh its entry, so age counts from insertion.
 */
#include "plexa-core/boolean/check_memo.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <mutex>

namespace plexa {

namespace {

struct Hasher {
    std::uint64_t h1 = 0x243F6A8885A308D3ull, h2 = 0x13198A2E03707344ull;
    void add(std::uint64_t w) {
        h1 = (h1 ^ w) * 0x9E3779B97F4A7C15ull;
        h1 ^= h1 >> 29;
        h2 = std::rotl(h2 + w * 0xC2B2AE3D27D4EB4Full, 31) * 0x165667B19E3779F9ull;
    }
    std::uint64_t finish(std::uint64_t h) const {
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        return h ^ (h >> 33);
    }
};

struct Entry {
    MemoCheck check{};
    MeshFingerprint key;
    std::uint8_t verdict = 0;
    // Keeps an empty slot from being read as a verdict, since its default check equals
    // SelfIntersection.
    bool used = false;
};

// Enough for the parts of a script, their final checks and the operations before them; the oldest
// entry goes first.
constexpr std::size_t memo_size = 64;

struct Memo {
    std::mutex lock;
    std::array<Entry, memo_size> entries;
    std::size_t next = 0;
};

Memo& memo() {
    static Memo m;
    return m;
}

} // namespace

MeshFingerprint mesh_fingerprint(const Mesh& mesh) {
    Hasher h;
    for (const Vec3& p : mesh.positions)
        for (int k = 0; k < 3; ++k) h.add(std::bit_cast<std::uint64_t>(p[k]));
    for (const Face& f : mesh.faces) {
        // The marker with the corner count separates the faces: two triangles 0 1 2 and 3 4 5 feed
        // other words than one hexagon 0 to 5.
        h.add(0xFFFF'FFFF'0000'0000ull | f.vertex_indices.size());
        for (std::size_t v : f.vertex_indices) h.add(v);
    }
    return {h.finish(h.h1), h.finish(h.h2), mesh.positions.size(), mesh.faces.size()};
}

std::uint8_t memoized_check(MemoCheck check, const MeshFingerprint& key, const std::function<std::uint8_t()>& compute) {
    Memo& m = memo();
    {
        std::lock_guard guard(m.lock);
        for (const Entry& e : m.entries)
            if (e.used && e.check == check && e.key == key) return e.verdict;
    }
    // Computed outside the lock: two threads asking at once both compute the same verdict.
    const std::uint8_t verdict = compute();
    std::lock_guard guard(m.lock);
    // Another thread may have stored this verdict meanwhile; a second copy would push out an older
    // entry for nothing.
    for (const Entry& e : m.entries)
        if (e.used && e.check == check && e.key == key) return verdict;
    m.entries[m.next] = Entry{check, key, verdict, true};
    m.next = (m.next + 1) % memo_size;
    return verdict;
}

void clear_check_memo() {
    Memo& m = memo();
    std::lock_guard guard(m.lock);
    m.entries = {};
    m.next = 0;
}

} // namespace plexa
