#pragma once
// The find of a union-find forest kept as a parent array (a root is its own parent).
#include <type_traits>
#include <vector>

namespace plexa {

// The root of `x`, halving the path on the way (every visited node skips to its grandparent).
template <class Index> Index find_root(std::vector<Index>& parent, std::type_identity_t<Index> x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

} // namespace plexa
