/*
 * Parses JSON by recursive descent into the flat arrays of a JsonDocument and answers lookups on
 * them. JsonDocument::parse runs one JsonParser over the text; a failed step records its error and
 * returns false, which unwinds the recursion up to run. A value's node is appended before the
 * nodes of its children, so the root is node 0 and a child's index is known before it is parsed.
 * JsonRef is just a document pointer and a node index, so a reference is usable only while that
 * document stays alive and in place.
 */
#include "plexa-core/import/json_document.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "plexa-core/unicode.hpp"

namespace plexa {

// Meant for one run on an empty document. A failure leaves the document and the scratch vectors
// half filled, and parse then drops both.
class JsonParser {
public:
    explicit JsonParser(std::string_view text, JsonDocument& doc) : s_(text), doc_(doc) {}

    plexa::expected<void, std::string> run() {
        skip_space();
        if (!value(0)) return plexa::unexpected(std::move(error_));
        skip_space();
        // Whatever follows the single value is refused: "1 2" fails with "trailing characters at
        // byte 2".
        if (i_ != s_.size()) return plexa::unexpected(at("trailing characters"));
        return {};
    }

private:
    using Kind = JsonDocument::Kind;

    std::string at(std::string_view what) const { return std::string(what) + " at byte " + std::to_string(i_); }
    // Keeps the first error and returns false so that a caller can return it directly. The offset
    // is i_ at the moment of the call, which is why some callers move i_ back first.
    bool fail(std::string_view what) {
        if (error_.empty()) error_ = at(what);
        return false;
    }

    void skip_space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }

    // Returns an index, not a reference, because a later push_back may move the nodes. 32 bits are
    // enough: a value takes at least one byte of a text whose length parse has limited.
    std::uint32_t new_node(Kind kind) {
        doc_.nodes_.push_back(JsonDocument::Node{});
        doc_.nodes_.back().kind = kind;
        return std::uint32_t(doc_.nodes_.size() - 1);
    }

    bool literal(std::string_view word, Kind kind, bool flag) {
        // What follows the word is not looked at here. In "nullx" the null is accepted and the
        // caller then stops at the x.
        if (s_.substr(i_, word.size()) != word) return fail("expected value");
        i_ += word.size();
        const std::uint32_t n = new_node(kind);
        doc_.nodes_[n].flag = flag;
        return true;
    }

    // Expects leading space to be skipped and leaves i_ just past the value. The first node it
    // appends is the value itself; array and object rely on that when they note a child's index in
    // advance.
    bool value(std::size_t depth) {
        if (i_ >= s_.size()) return fail("EOF while parsing a value");
        switch (s_[i_]) {
        case '{': return object(depth + 1);
        case '[': return array(depth + 1);
        case '"': {
            const std::uint32_t n = new_node(Kind::String);
            std::uint32_t off, len;
            if (!string(off, len)) return false;
            doc_.nodes_[n].first = off;
            doc_.nodes_[n].count = len;
            return true;
        }
        case 't': return literal("true", Kind::Bool, true);
        case 'f': return literal("false", Kind::Bool, false);
        case 'n': return literal("null", Kind::Null, false);
        // Any other byte lands here too; number reports "expected value" when it finds neither a
        // digit nor a minus.
        default: return number();
        }
    }

    bool array(std::size_t depth) {
        // The outermost container has depth 1, so 128 nested levels pass and the 129th is refused
        // before its node is made.
        if (depth > kMaxJsonDepth) return fail("recursion limit exceeded");
        const std::uint32_t n = new_node(Kind::Array);
        ++i_;
        // The scratch vector is a stack shared by the open arrays, and mark is where this one's
        // part begins. For [1,[2,3]] the outer array notes nodes 1 and 2, the inner one 3 and 4.
        // The inner closes first, so elements_ becomes 3, 4, 1, 2 and the outer array gets first
        // 2, count 2.
        const std::size_t mark = scratch_elements_.size();
        skip_space();
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
        } else {
            for (;;) {
                skip_space();
                scratch_elements_.push_back(std::uint32_t(doc_.nodes_.size()));
                if (!value(depth)) return false;
                skip_space();
                if (i_ >= s_.size()) return fail("EOF while parsing a list");
                // A comma demands another value, so "[1,]" fails with "expected value at byte 3".
                if (s_[i_] == ',') { ++i_; continue; }
                if (s_[i_] == ']') { ++i_; break; }
                return fail("expected ',' or ']'");
            }
        }
        // The reference is taken only now, because parsing the children may have reallocated
        // nodes_.
        auto& node = doc_.nodes_[n];
        node.first = std::uint32_t(doc_.elements_.size());
        node.count = std::uint32_t(scratch_elements_.size() - mark);
        doc_.elements_.insert(doc_.elements_.end(), scratch_elements_.begin() + std::ptrdiff_t(mark),
                              scratch_elements_.end());
        scratch_elements_.resize(mark);
        return true;
    }

    bool object(std::size_t depth) {
        if (depth > kMaxJsonDepth) return fail("recursion limit exceeded");
        const std::uint32_t n = new_node(Kind::Object);
        ++i_;
        // Same stack scheme as in array, with members in place of element indices. Repeated keys
        // are all kept; the lookup decides between them.
        const std::size_t mark = scratch_members_.size();
        skip_space();
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
        } else {
            for (;;) {
                skip_space();
                if (i_ >= s_.size()) return fail("EOF while parsing an object");
                if (s_[i_] != '"') return fail("key must be a string");
                JsonDocument::Member m{};
                if (!string(m.key_offset, m.key_length)) return false;
                skip_space();
                if (i_ >= s_.size() || s_[i_] != ':') return fail("expected ':'");
                ++i_;
                skip_space();
                m.node = std::uint32_t(doc_.nodes_.size());
                scratch_members_.push_back(m);
                if (!value(depth)) return false;
                skip_space();
                if (i_ >= s_.size()) return fail("EOF while parsing an object");
                if (s_[i_] == ',') { ++i_; continue; }
                if (s_[i_] == '}') { ++i_; break; }
                return fail("expected ',' or '}'");
            }
        }
        auto& node = doc_.nodes_[n];
        node.first = std::uint32_t(doc_.members_.size());
        node.count = std::uint32_t(scratch_members_.size() - mark);
        doc_.members_.insert(doc_.members_.end(), scratch_members_.begin() + std::ptrdiff_t(mark),
                             scratch_members_.end());
        scratch_members_.resize(mark);
        return true;
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Moves i_ only on success, so an error points at the first of the four digits.
    bool hex4(char32_t& cp) {
        if (i_ + 4 > s_.size()) return fail("EOF while parsing a string");
        cp = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = hex_digit(s_[i_ + k]);
            if (d < 0) return fail("invalid \\u escape");
            cp = cp << 4 | char32_t(d);
        }
        i_ += 4;
        return true;
    }

    // Decodes the string at s_[i_] (its opening quote) into the document's string store.
    bool string(std::uint32_t& offset, std::uint32_t& length) {
        std::string& out = doc_.strings_;
        offset = std::uint32_t(out.size());
        ++i_;
        for (;;) {
            const std::size_t start = i_;
            while (i_ < s_.size()) {
                // Made unsigned because plain char may be signed, and bytes from 0x80 up would
                // then compare as below 0x20.
                const auto c = static_cast<unsigned char>(s_[i_]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++i_;
            }
            out.append(s_.substr(start, i_ - start));
            if (i_ >= s_.size()) return fail("EOF while parsing a string");
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                break;
            }
            if (c < 0x20) return fail("control character in string");
            if (c >= 0x80) {
                const std::size_t len = utf8_sequence_length(s_, i_);
                if (!len) return fail("invalid UTF-8 in string");
                out.append(s_.substr(i_, len));
                i_ += len;
                continue;
            }
            // A backslash escape.
            if (++i_ >= s_.size()) return fail("EOF while parsing a string");
            const char e = s_[i_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                char32_t cp;
                if (!hex4(cp)) return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in \\u escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    char32_t low;
                    if (s_.substr(i_, 2) != "\\u") return fail("lone leading surrogate in \\u escape");
                    i_ += 2;
                    if (!hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return fail("invalid surrogate pair in \\u escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            // i_ is already past the escape letter; stepping back makes the error point at it.
            default: --i_; return fail("invalid escape");
            }
        }
        length = std::uint32_t(out.size() - offset);
        return true;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number() {
        const std::size_t start = i_;
        // Cleared by a minus, a point or an exponent, so -0, 1.0 and 1e2 become Number nodes and
        // give no index_value.
        bool plain_integer = true;
        if (i_ < s_.size() && s_[i_] == '-') {
            ++i_;
            plain_integer = false;
        }
        if (i_ >= s_.size() || !digit(s_[i_])) return fail(i_ == start ? "expected value" : "invalid number");
        // A leading zero ends the integer part. In "01" the 1 is left over and the caller refuses
        // it.
        if (s_[i_] == '0') {
            ++i_;
        } else {
            while (i_ < s_.size() && digit(s_[i_])) ++i_;
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            plain_integer = false;
            ++i_;
            if (i_ >= s_.size() || !digit(s_[i_])) return fail("invalid number");
            while (i_ < s_.size() && digit(s_[i_])) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            plain_integer = false;
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (i_ >= s_.size() || !digit(s_[i_])) return fail("invalid number");
            while (i_ < s_.size() && digit(s_[i_])) ++i_;
        }
        const std::string_view text = s_.substr(start, i_ - start);
        if (plain_integer) {
            std::uint64_t v = 0;
            auto r = std::from_chars(text.data(), text.data() + text.size(), v);
            if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
                const std::uint32_t n = new_node(Kind::Index);
                doc_.nodes_[n].index = v;
                return true;
            }
            // Too large for 64 bits: an ordinary number, no index.
        }
        double d = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), d);
        // from_chars reports overflow and underflow alike; strtod tells them apart. 1e400 becomes
        // infinite and is refused, 1e-400 becomes 0 and is kept. The copy supplies the terminating
        // NUL strtod needs.
        if (r.ec == std::errc::result_out_of_range) {
            d = std::strtod(std::string(text).c_str(), nullptr);
            if (std::isinf(d)) {
                i_ = start;
                return fail("number out of range");
            }
        } else if (r.ec != std::errc()) {
            return fail("invalid number");
        }
        const std::uint32_t n = new_node(Kind::Number);
        doc_.nodes_[n].number = d;
        return true;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    JsonDocument& doc_;
    std::string error_;
    std::vector<std::uint32_t> scratch_elements_;
    std::vector<JsonDocument::Member> scratch_members_;
};

plexa::expected<JsonDocument, std::string> JsonDocument::parse(std::string_view text) {
    // Keeps the 32-bit offsets, counts and node indices from wrapping.
    if (text.size() >= std::numeric_limits<std::uint32_t>::max())
        return plexa::unexpected(std::string("document too large"));
    JsonDocument doc;
    JsonParser parser(text, doc);
    if (auto r = parser.run(); !r) return plexa::unexpected(std::move(r.error()));
    return doc;
}

// An empty reference answers false here and in the other type tests, so a chain of lookups can run
// through absent members and be checked once at the end.
bool JsonRef::is_object() const { return doc_ && doc_->nodes_[node_].kind == JsonDocument::Kind::Object; }
bool JsonRef::is_array() const { return doc_ && doc_->nodes_[node_].kind == JsonDocument::Kind::Array; }
bool JsonRef::is_string() const { return doc_ && doc_->nodes_[node_].kind == JsonDocument::Kind::String; }
bool JsonRef::is_bool() const { return doc_ && doc_->nodes_[node_].kind == JsonDocument::Kind::Bool; }
bool JsonRef::is_number() const {
    if (!doc_) return false;
    const auto k = doc_->nodes_[node_].kind;
    return k == JsonDocument::Kind::Number || k == JsonDocument::Kind::Index;
}

std::optional<std::uint64_t> JsonRef::index_value() const {
    if (!doc_ || doc_->nodes_[node_].kind != JsonDocument::Kind::Index) return std::nullopt;
    return doc_->nodes_[node_].index;
}

std::optional<double> JsonRef::number() const {
    if (!doc_) return std::nullopt;
    const auto& n = doc_->nodes_[node_];
    // Above 2^53 the conversion may round: 9007199254740993 comes back as 9007199254740992.
    if (n.kind == JsonDocument::Kind::Index) return double(n.index);
    if (n.kind == JsonDocument::Kind::Number) return n.number;
    return std::nullopt;
}

std::optional<bool> JsonRef::boolean() const {
    if (!is_bool()) return std::nullopt;
    return doc_->nodes_[node_].flag;
}

std::optional<std::string_view> JsonRef::string() const {
    if (!is_string()) return std::nullopt;
    const auto& n = doc_->nodes_[node_];
    // The view points into the document's string store and must not outlive it.
    return std::string_view(doc_->strings_).substr(n.first, n.count);
}

std::size_t JsonRef::size() const { return is_array() ? doc_->nodes_[node_].count : 0; }

JsonRef JsonRef::operator[](std::size_t i) const {
    if (!is_array() || i >= doc_->nodes_[node_].count) return {};
    return JsonRef(doc_, doc_->elements_[doc_->nodes_[node_].first + i]);
}

JsonRef JsonRef::operator[](std::string_view key) const {
    if (!is_object()) return {};
    const auto& n = doc_->nodes_[node_];
    const std::string_view strings(doc_->strings_);
    JsonRef found;
    // Scans every member without stopping at a match, so {"a":1,"a":2} yields 2. The cost grows
    // with the object's size on each lookup.
    for (std::uint32_t k = 0; k < n.count; ++k) {
        const JsonDocument::Member& m = doc_->members_[n.first + k];
        if (strings.substr(m.key_offset, m.key_length) == key) found = JsonRef(doc_, m.node);
    }
    return found;
}

} // namespace plexa
