/*
 * Turns loosely typed script values into C++ values and checks how a call was made, reporting
 * failures as messages that start with the caller's `ctx`. The expect_* converters return either
 * the value or an error; the compound ones build on expect_number and expect_vec3 and pass the
 * inner error on unchanged. The keyword and positional checks look only at names and counts, not
 * at values. Spelling hints rest on one edit distance over code points. Nothing here keeps state
 * between calls.
 */
#include "plexa-lang/arguments.hpp"

#include <algorithm>
#include <cmath>

#include "plexa-core/format.hpp"
#include "plexa-core/unicode.hpp"
#include "plexa-core/message.hpp"

namespace plexa {

namespace {

std::string join(std::span<const std::string_view> items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i];
    }
    return out;
}

// Levenshtein distance with two rows instead of a full table: prev[j] is the cost of turning the
// part of `a` read so far into the first j characters of `b`. For "ab" and "b" the rows are 0 1,
// then 1 1, then 2 1, so the result is 1. Two swapped neighbours cost 2.
std::size_t distance_cp(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
    std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (std::size_t i = 0; i < a.size(); ++i) {
        cur[0] = i + 1;
        for (std::size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i] != b[j - 1] ? 1 : 0)});
        // The finished row becomes prev, which is why the result is read from there; with an empty
        // `a` it is still the starting row, giving b.size().
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

plexa::unexpected<std::string> fail(std::string_view tmpl, std::string_view ctx) {
    return plexa::unexpected(fill_message(tmpl, {ctx}));
}

} // namespace

std::size_t edit_distance(std::string_view a, std::string_view b) {
    return distance_cp(decode_utf8(a), decode_utf8(b));
}

// Only `name` is lowered, so a candidate containing capitals counts them as differences. Equal
// distances go to the candidate first in byte order, which makes the hint independent of list
// order.
std::string suggest_name(std::string_view name, std::span<const std::string_view> candidates) {
    const std::vector<char32_t> lowered = decode_utf8(to_lower_unicode(name));
    const std::string_view* best = nullptr;
    std::size_t best_d = 0;
    for (const std::string_view& c : candidates) {
        const std::size_t d = distance_cp(lowered, decode_utf8(c));
        if (!best || d < best_d || (d == best_d && c < *best)) {
            best = &c;
            best_d = d;
        }
    }
    // The allowance grows with the byte length of the name: 5 bytes allow 2 edits, 12 allow 4. The
    // accepted list is appended even when nothing is close enough.
    const std::size_t threshold = std::max<std::size_t>(2, name.size() / 3);
    std::string out;
    if (best && best_d <= threshold) out = fill_message(" (did you mean '{}'?)", {*best});
    out += "; accepted: ";
    out += join(candidates);
    return out;
}

// Stops at the first unknown keyword. Matching is exact and case-sensitive, and unlike
// suggest_name the hint does not lower the name either.
Check check_keywords(const KeywordArgs& keywords, KeywordList list, std::string_view ctx) {
    // The map is ordered by name, so the first unknown one met is the first in byte order.
    for (const auto& [name, value] : keywords) {
        if (std::find(list.begin(), list.end(), name) != list.end()) continue;
        if (list.empty())
            return plexa::unexpected(fill_message("{}: unknown keyword argument '{}' (accepts positional arguments only)", {ctx, name}));
        const std::string_view* best = nullptr;
        // Starting at 3 with a strict comparison admits distances up to 2 and keeps the earliest
        // entry on a tie: "szie" still suggests "size".
        std::size_t best_d = 3;
        for (const std::string_view& entry : list) {
            const std::size_t d = edit_distance(name, entry);
            if (d < best_d) {
                best = &entry;
                best_d = d;
            }
        }
        std::string hint;
        if (best) hint = fill_message(" — did you mean '{}'?", {*best});
        return plexa::unexpected(fill_message("{}: unknown keyword argument '{}'{} (valid: {})",
                                              {ctx, name, hint, join(list)}));
    }
    return {};
}

Check check_positional_limit(std::size_t count, bool enforced, std::size_t limit, KeywordList list,
                             std::string_view ctx) {
    if (!enforced || count <= limit) return {};
    std::string suffix;
    if (!list.empty()) suffix = "; keywords: " + join(list);
    return plexa::unexpected(fill_message("{}: takes at most {} positional argument(s), got {}{}",
                                          {ctx, std::to_string(limit), std::to_string(count), suffix}));
}

ArgResult<double> expect_number(const Value& v, std::string_view ctx) {
    if (!v.is_num()) return fail("{}: expected number", ctx);
    return v.num();
}

ArgResult<std::uint64_t> expect_count(const Value& v, std::string_view ctx) {
    auto x = expect_number(v, ctx);
    if (!x) return plexa::unexpected(std::move(x.error()));
    const double d = *x;
    // The finite and range tests also keep the cast below defined, since converting a NaN,
    // negative or oversized double to an integer is not. 2.5 fails the trunc test; -0.0 passes and
    // becomes 0.
    if (!std::isfinite(d) || d < 0.0 || d != std::trunc(d) || d > 1e9)
        return plexa::unexpected(fill_message("{}: count arguments (segs, levels, n, degree) must be whole numbers >= 0 (got {})",
                                              {ctx, format_plain(d)}));
    return static_cast<std::uint64_t>(d);
}

ArgResult<Vec3> expect_vec3(const Value& v, std::string_view ctx) {
    if (!v.is_list() || v.list().size() != 3) return fail("{}: expected 3-tuple (x, y, z)", ctx);
    Vec3 out;
    for (std::size_t i = 0; i < 3; ++i) {
        auto x = expect_number(v.list()[i], ctx);
        if (!x) return plexa::unexpected(std::move(x.error()));
        out[i] = *x;
    }
    return out;
}

ArgResult<std::vector<Vec3>> expect_points(const Value& v, std::string_view ctx) {
    if (!v.is_list()) return fail("{}: expected (x,y,z) or [(x,y,z), ...]", ctx);
    const ValueList& items = v.list();
    std::vector<Vec3> out;
    // A number in first place marks a single point, so (1, 2, 3) yields one entry, while three
    // nested points start with a list and go to the loop. An empty list yields an empty vector,
    // not an error.
    if (items.size() == 3 && items[0].is_num()) {
        auto p = expect_vec3(v, ctx);
        if (!p) return plexa::unexpected(std::move(p.error()));
        out.push_back(*p);
        return out;
    }
    out.reserve(items.size());
    for (const Value& item : items) {
        auto p = expect_vec3(item, ctx);
        if (!p) return plexa::unexpected(std::move(p.error()));
        out.push_back(*p);
    }
    return out;
}

ArgResult<std::string> expect_string(const Value& v, std::string_view ctx) {
    if (!v.is_str()) return fail("{}: expected string", ctx);
    return v.str();
}

ArgResult<bool> expect_bool(const Value& v, std::string_view ctx) {
    if (v.is_bool()) return v.boolean();
    if (v.is_num()) return v.num() != 0.0;  // NaN counts as true
    return fail("{}: expected bool", ctx);
}

ArgResult<MeshHandle> expect_mesh(const Value& v, std::string_view ctx) {
    if (!v.is_mesh()) return fail("{}: expected mesh", ctx);
    return v.mesh();
}

char32_t first_char_or(const Value& v, char32_t fallback) {
    if (!v.is_str() || v.str().empty()) return fallback;
    return decode_utf8(v.str()).front();
}

// Earlier names win when several are present, whatever the map's order. The pointer refers into
// `keywords` and must not outlive it; null means none was given.
const Value* find_keyword(const KeywordArgs& keywords, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) {
        auto it = keywords.find(n);
        if (it != keywords.end()) return &it->second;
    }
    return nullptr;
}

} // namespace plexa
