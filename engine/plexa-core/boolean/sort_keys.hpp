#pragma once
// Ascending sort of 64-bit keys (edge keys, packed records) by LSD radix, 11 bits a pass; a digit
// that is the same for every key costs no pass. The edge counts and boundary lists of assembly
// and repair sort their keys many times per boolean, which dominates std::sort's cost there.
#include <cstdint>
#include <vector>

namespace plexa {

inline void radix_sort_keys(std::vector<std::uint64_t>& keys) {
    if (keys.size() < 256) {
        // Short lists: an insertion sort beats the counting passes.
        std::vector<std::uint64_t>& k = keys;
        for (std::size_t i = 1; i < k.size(); ++i) {
            const std::uint64_t x = k[i];
            std::size_t j = i;
            for (; j > 0 && k[j - 1] > x; --j) k[j] = k[j - 1];
            k[j] = x;
        }
        return;
    }
    constexpr int bits = 11;
    constexpr std::size_t buckets = std::size_t{1} << bits;
    std::uint64_t all_or = 0, all_and = ~std::uint64_t{0};
    for (std::uint64_t x : keys) {
        all_or |= x;
        all_and &= x;
    }
    const std::uint64_t varying = all_or ^ all_and;
    std::vector<std::uint64_t> tmp(keys.size());
    std::vector<std::uint32_t> count(buckets);
    for (int shift = 0; shift < 64; shift += bits) {
        if (((varying >> shift) & (buckets - 1)) == 0) continue;
        std::fill(count.begin(), count.end(), 0u);
        for (std::uint64_t x : keys) ++count[(x >> shift) & (buckets - 1)];
        std::uint32_t sum = 0;
        for (std::uint32_t& c : count) {
            const std::uint32_t n = c;
            c = sum;
            sum += n;
        }
        for (std::uint64_t x : keys) tmp[count[(x >> shift) & (buckets - 1)]++] = x;
        keys.swap(tmp);
    }
}

} // namespace plexa
