#pragma once
// Ascending sort of 64-bit keys (edge keys, packed records) by LSD radix, 11 bits a pass; a digit
// that is the same for every key costs no pass. The edge counts and boundary lists of assembly
// and repair sort their keys many times per boolean, which dominates std::sort's cost there.
#include <algorithm>
#include <cstdint>
#include <utility>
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

// Stable ascending sort of (key, value) records by key, by the same LSD radix.
inline void radix_sort_pairs(std::vector<std::pair<std::uint64_t, std::uint64_t>>& records) {
    if (records.size() < 256) {
        for (std::size_t i = 1; i < records.size(); ++i) {
            const auto x = records[i];
            std::size_t j = i;
            for (; j > 0 && records[j - 1].first > x.first; --j) records[j] = records[j - 1];
            records[j] = x;
        }
        return;
    }
    constexpr int bits = 11;
    constexpr std::size_t buckets = std::size_t{1} << bits;
    std::uint64_t all_or = 0, all_and = ~std::uint64_t{0};
    for (const auto& r : records) {
        all_or |= r.first;
        all_and &= r.first;
    }
    const std::uint64_t varying = all_or ^ all_and;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> tmp(records.size());
    std::vector<std::uint32_t> count(buckets);
    for (int shift = 0; shift < 64; shift += bits) {
        if (((varying >> shift) & (buckets - 1)) == 0) continue;
        std::fill(count.begin(), count.end(), 0u);
        for (const auto& r : records) ++count[(r.first >> shift) & (buckets - 1)];
        std::uint32_t sum = 0;
        for (std::uint32_t& c : count) {
            const std::uint32_t n = c;
            c = sum;
            sum += n;
        }
        for (const auto& r : records) tmp[count[(r.first >> shift) & (buckets - 1)]++] = r;
        records.swap(tmp);
    }
}

} // namespace plexa
