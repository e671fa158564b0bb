#pragma once
// Checking and reading call arguments, shared by the pipe operations and the builtins: keyword
// and positional checks with their did-you-mean hints, and the value conversions. Every message
// starts with the caller's context ("line 3: | bevel()" or "line 3: box()") and ": ".
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plexa-core/result.hpp"
#include "plexa-core/vec3.hpp"
#include "plexa-lang/call_tables.hpp"
#include "plexa-lang/value.hpp"

namespace plexa {

template <class T> using ArgResult = plexa::expected<T, std::string>;
using Check = plexa::expected<void, std::string>;

// Levenshtein distance over code points.
std::size_t edit_distance(std::string_view a, std::string_view b);

// " (did you mean 'x'?)" when a candidate is close enough, then "; accepted: " and all candidates.
std::string suggest_name(std::string_view name, std::span<const std::string_view> candidates);

// Every keyword must be in the list; the first unknown one in byte order is reported.
Check check_keywords(const KeywordArgs& keywords, KeywordList list, std::string_view ctx);
Check check_positional_limit(std::size_t count, bool enforced, std::size_t limit, KeywordList list,
                             std::string_view ctx);

ArgResult<double> expect_number(const Value& v, std::string_view ctx);
ArgResult<std::uint64_t> expect_count(const Value& v, std::string_view ctx);
ArgResult<Vec3> expect_vec3(const Value& v, std::string_view ctx);
ArgResult<std::vector<Vec3>> expect_points(const Value& v, std::string_view ctx);
ArgResult<std::string> expect_string(const Value& v, std::string_view ctx);
ArgResult<bool> expect_bool(const Value& v, std::string_view ctx);
// The mesh as an immutable handle (a value copy); clone it to change it.
ArgResult<MeshHandle> expect_mesh(const Value& v, std::string_view ctx);
char32_t first_char_or(const Value& v, char32_t fallback);

// The value of the first keyword of `names` present in the map, or nullptr.
const Value* find_keyword(const KeywordArgs& keywords, std::initializer_list<std::string_view> names);

} // namespace plexa
