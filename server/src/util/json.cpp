/*
 * Wraps nlohmann::json so that malformed text, missing members and wrong types come back as an
 * error, nullptr or nullopt instead of an exception. The lookups return pointers into the caller's
 * tree and the typed reads accept nullptr, so one feeds the other: as_u64(ptr_get(v, "/a/0"))
 * gives nullopt for a missing path as well as for a wrong type. Those pointers hold only while the
 * value they point at is neither removed nor destroyed.
 */
#include "util/json.hpp"

#include <charconv>
#include <limits>

#include "util/text.hpp"

namespace zarn {

std::expected<Json, std::string> parse_json(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_json_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Resolves RFC 6901 pointers by hand: nlohmann's json_pointer throws on every miss.
template <class J> J* resolve(J& root, std::string_view pointer) {
    // An empty pointer names the root itself.
    if (pointer.empty()) return &root;
    if (pointer.front() != '/') return nullptr;
    J* cur = &root;
    std::size_t pos = 1;
    // Each round takes one token and steps one level down: "/a/0/b" gives a, 0 and b.
    while (true) {
        std::size_t end = pointer.find('/', pos);
        std::string_view raw =
            pointer.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        std::string token;
        token.reserve(raw.size());
        // Both escapes are undone in a single left-to-right pass, so "~01" becomes "~1" and not a
        // slash.
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '~') {
                if (i + 1 >= raw.size()) return nullptr;
                if (raw[i + 1] == '0') {
                    token += '~';
                } else if (raw[i + 1] == '1') {
                    token += '/';
                } else {
                    return nullptr;
                }
                ++i;
            } else {
                token += raw[i];
            }
        }
        if (cur->is_object()) {
            auto it = cur->find(token);
            if (it == cur->end()) return nullptr;
            cur = &*it;
        } else if (cur->is_array()) {
            // Array indices are plain decimal numbers without leading zeros or signs.
            if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
            std::size_t index = 0;
            // from_chars takes no sign for an unsigned type and reports an index too large for
            // size_t; comparing p with the end refuses "1x".
            auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
            if (ec != std::errc() || p != token.data() + token.size()) return nullptr;
            if (index >= cur->size()) return nullptr;
            cur = &(*cur)[index];
        } else {
            return nullptr;
        }
        // That was the last token. After a trailing slash one more round runs with an empty token,
        // which only an object with the key "" can satisfy.
        if (end == std::string_view::npos) return cur;
        pos = end + 1;
    }
}

} // namespace

const Json* ptr_get(const Json& value, std::string_view pointer) {
    return resolve(value, pointer);
}
Json* ptr_get_mut(Json& value, std::string_view pointer) {
    return resolve(value, pointer);
}

std::optional<std::uint64_t> as_u64(const Json* v) {
    if (!v) return std::nullopt;
    // Tested first because is_number_integer is true for unsigned values too, and reading one
    // above the int64 maximum as signed would turn it negative.
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    // A Json built from a signed C++ integer is stored as signed even when it is not negative, so
    // a 5 can arrive here.
    if (v->is_number_integer()) {
        auto i = v->get<std::int64_t>();
        if (i >= 0) return static_cast<std::uint64_t>(i);
    }
    return std::nullopt;
}

std::optional<std::int64_t> as_i64(const Json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        // 9223372036854775807 still passes; one more gives nullopt instead of wrapping to a
        // negative number.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        return std::nullopt;
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> as_f64(const Json* v) {
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<bool> as_bool(const Json* v) {
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

const std::string* as_str(const Json* v) {
    if (!v || !v->is_string()) return nullptr;
    return v->get_ptr<const std::string*>();
}

const Json* get_member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

std::string member_text(const Json& value, std::string_view key) {
    const std::string* s = as_str(get_member(value, key));
    return s ? *s : std::string();
}

std::string trimmed_member_text(const Json& value, std::string_view key) {
    const std::string* s = as_str(get_member(value, key));
    return s ? std::string(trim(*s)) : std::string();
}

} // namespace zarn
