#pragma once
// A read-only JSON document for the GLB reader: RFC 8259 text parsed once into flat arrays of
// 16-byte nodes (arrays and objects keep their children contiguous, so element i is one lookup).
// Numbers keep whether they were written as a non-negative integer without fraction or
// exponent ("index values"); every number is also available as f64. Nesting deeper than
// kMaxJsonDepth is refused, so no document can drive the recursion past the stack.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plexa-core/result.hpp"

namespace plexa {

inline constexpr std::size_t kMaxJsonDepth = 128;

class JsonDocument;

// A value of a document (or "nothing" for a member or element that is not there).
class JsonRef {
public:
    JsonRef() = default;

    bool exists() const { return doc_ != nullptr; }
    bool is_object() const;
    bool is_array() const;
    bool is_number() const;
    bool is_string() const;
    bool is_bool() const;

    // A non-negative integer written without fraction or exponent; anything else is none.
    std::optional<std::uint64_t> index_value() const;
    std::optional<double> number() const;
    std::optional<bool> boolean() const;
    std::optional<std::string_view> string() const;

    // Elements of an array (0 for anything else) and element i (nothing when out of range).
    std::size_t size() const;
    JsonRef operator[](std::size_t i) const;
    // The member of an object by exact key; the last of repeated keys wins.
    JsonRef operator[](std::string_view key) const;

private:
    friend class JsonDocument;
    JsonRef(const JsonDocument* doc, std::uint32_t node) : doc_(doc), node_(node) {}
    const JsonDocument* doc_ = nullptr;
    std::uint32_t node_ = 0;
};

class JsonDocument {
public:
    // The whole text must be one value, with only spaces, tabs, CR and LF around it. The error
    // describes the fault and its byte offset.
    static plexa::expected<JsonDocument, std::string> parse(std::string_view text);

    JsonRef root() const { return JsonRef(this, 0); }

private:
    friend class JsonRef;
    friend class JsonParser;
    enum class Kind : std::uint8_t { Null, Bool, Number, Index, String, Array, Object };
    struct Node {
        Kind kind = Kind::Null;
        bool flag = false;           // Bool: the value
        std::uint32_t first = 0;     // String: offset in strings_; Array/Object: first child slot
        union {
            double number;           // Number
            std::uint64_t index;     // Index (non-negative integer literal)
            std::uint32_t count;     // String: length; Array/Object: children
        };
    };
    struct Member {
        std::uint32_t key_offset, key_length, node;
    };
    std::vector<Node> nodes_;
    std::vector<std::uint32_t> elements_;  // array children, contiguous per array
    std::vector<Member> members_;          // object members, contiguous per object
    std::string strings_;                  // decoded strings and keys
};

} // namespace plexa
