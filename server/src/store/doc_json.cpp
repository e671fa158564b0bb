/*
 * Parses JSON text into a `Json` tree and serialises trees back, testing eight bytes at a time so
 * that long plain strings cost little. Reading goes through one `Reader`, which moves a single
 * cursor over the text, keeps open containers on its own stack instead of recursing, and records
 * where and why it stopped. Writing is one recursive template that sends its bytes to a sink,
 * either a string or a buffered file descriptor. The descriptor sink keeps its first failure,
 * which the template asks for after each member, and must be flushed before its result is read.
 */
#include "store/doc_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "store/atomic_file.hpp"
#include "util/text.hpp"

namespace zarn {

namespace {

// One 0x01 per byte: multiplying by a byte value copies it into all eight lanes, so kOnes * 0x20
// is 0x2020202020202020.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// The caller must make sure that eight bytes remain. `memcpy` keeps the unaligned read well
// defined, and byte order does not matter because the tests only ask whether some lane matches.
inline std::uint64_t load8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Non-zero when any byte of `v` is zero (exact as a yes/no answer).
inline std::uint64_t has_zero(std::uint64_t v) {
    // Subtracting 1 from a zero byte sets its high bit, and `~v` drops bytes that had it set
    // already. The borrow can also flag a 0x01 above a real zero, so the result tells whether, not
    // where.
    return (v - kOnes) & ~v & kHighs;
}
// Non-zero when any byte is below 0x20.
inline std::uint64_t has_control(std::uint64_t v) {
    // 0x1F - 0x20 wraps to 0xFF and is flagged, while 0x20 gives 0x00 and is not; `~v` keeps bytes
    // from 0x80 up out of it.
    return (v - kOnes * 0x20) & ~v & kHighs;
}
// Bytes that end a plain run inside a JSON string: '"', '\\', control characters.
inline std::uint64_t has_json_special(std::uint64_t v) {
    // XOR turns a matching byte into zero, which reduces the search for a character to `has_zero`.
    return has_zero(v ^ (kOnes * '"')) | has_zero(v ^ (kOnes * '\\')) | has_control(v);
}

// ---- reading ---------------------------------------------------------------------------

// What a parsed tree costs beyond the text, roughly as glibc hands it out: the value slot in
// its parent (arrays may hold twice the slots they use), the heap object of a container or
// string, a map node per member. Only for refusing texts whose tree would be many times their
// size, so it errs high.
constexpr std::size_t kArraySlotCost = 32;
constexpr std::size_t kMemberCost = 96;
constexpr std::size_t kContainerCost = 64;
constexpr std::size_t kStringCost = 48;

// A parser for one use over a borrowed text, which must outlive it. The parsing methods return
// false on failure and leave `p_` where they stopped, so that `error()` can give the offset.
class Reader {
  public:
    Reader(std::string_view text, const ReadLimits& limits)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), limits_(limits) {}

    bool parse(Json& root);
    ReadError error() const { return {failure_, static_cast<std::size_t>(p_ - begin_)}; }

  private:
    struct Frame {
        // Stays valid while the frame is on the stack: only the innermost open container grows, so
        // the elements of the outer ones do not move.
        Json* container;
        bool object;
    };

    void skip_ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool string(std::string& out);
    bool escape(std::string& out);
    bool hex4(std::uint32_t& out);
    bool number(Json& out);
    // Compares the word only and leaves `p_` in place on a mismatch. `truex` passes here and is
    // refused by the check for what follows a value in `parse`.
    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }
    // A key and its colon; leaves p_ after the colon.
    bool key(std::string& out) {
        skip_ws();
        if (p_ == end_ || *p_ != '"' || !string(out)) return false;
        skip_ws();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        // Strings of up to 15 bytes are taken to fit inside the string object; a 20-byte key is
        // charged 96 + 20 = 116.
        return charge(kMemberCost + (out.size() > 15 ? out.size() : 0));
    }

    // The total is never lowered, so a repeated key is charged each time although one member
    // remains. Reaching the budget exactly is still accepted.
    bool charge(std::size_t bytes) {
        used_ += bytes;
        if (used_ <= limits_.memory_budget) return true;
        failure_ = ReadFailure::too_large;
        return false;
    }
    // `depth` includes the container about to open: with a limit of 256 the 256th level passes and
    // the 257th is refused.
    bool open_container(std::size_t depth) {
        if (depth > limits_.max_depth) {
            failure_ = ReadFailure::too_deep;
            return false;
        }
        return charge(kContainerCost);
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    ReadLimits limits_;
    std::size_t used_ = 0;
    // Only the two limit checks change this, so a plain `return false` elsewhere reports a syntax
    // error.
    ReadFailure failure_ = ReadFailure::syntax;
};

// Works without recursion, so nesting costs stack entries, not call frames. `slot` is where the
// next value goes: the root first, then a null already created in its parent. For `[1,[2]]` it is
// the root, element 0, element 1 and then the inner element 0. Each outer round reads one value or
// opens one container; the inner loop handles commas and closing brackets. On failure `root` holds
// a partial tree.
bool Reader::parse(Json& root) {
    std::vector<Frame> stack;
    Json* slot = &root;
    std::string name;
    while (true) {
        skip_ws();
        if (p_ == end_) return false;
        bool opened = false;
        switch (*p_) {
        case '{': {
            if (!open_container(stack.size() + 1)) return false;
            ++p_;
            *slot = Json::object();
            skip_ws();
            // An empty object is complete at once and is not pushed, so the closing loop finds its
            // parent on top of the stack.
            if (p_ < end_ && *p_ == '}') {
                ++p_;
                break;
            }
            name.clear();
            if (!key(name)) return false;
            stack.push_back({slot, true});
            slot = &slot->get_ref<Json::object_t&>().try_emplace(std::move(name)).first->second;
            opened = true;
            break;
        }
        case '[': {
            if (!open_container(stack.size() + 1)) return false;
            ++p_;
            *slot = Json::array();
            skip_ws();
            if (p_ < end_ && *p_ == ']') {
                ++p_;
                break;
            }
            if (!charge(kArraySlotCost)) return false;
            stack.push_back({slot, false});
            auto& arr = slot->get_ref<Json::array_t&>();
            slot = &arr.emplace_back();
            opened = true;
            break;
        }
        case '"': {
            std::string s;
            if (!string(s)) return false;
            if (!charge(kStringCost + (s.size() > 15 ? s.size() : 0))) return false;
            *slot = std::move(s);
            break;
        }
        case 't':
            if (!literal("true")) return false;
            *slot = true;
            break;
        case 'f':
            if (!literal("false")) return false;
            *slot = false;
            break;
        case 'n':
            if (!literal("null")) return false;
            *slot = nullptr;
            break;
        default:
            if (!number(*slot)) return false;
        }
        // The new container waits for its first value, so nothing is complete yet and the closing
        // loop must not run.
        if (opened) continue;
        // A value is complete: close finished containers, or move to the next member.
        while (true) {
            skip_ws();
            // With no container open the root is complete, and only white space may have followed
            // it.
            if (stack.empty()) return p_ == end_;
            if (p_ == end_) return false;
            Frame& top = stack.back();
            if (*p_ == ',') {
                ++p_;
                if (top.object) {
                    name.clear();
                    // A key must follow the comma, which refuses `{"a":1,}`.
                    if (!key(name)) return false;
                    // A repeated key keeps its first place and takes the last value, as nlohmann does.
                    slot =
                        &top.container->get_ref<Json::object_t&>().try_emplace(std::move(name)).first->second;
                } else {
                    if (!charge(kArraySlotCost)) return false;
                    // Growing the array may move its earlier elements, but they are complete and
                    // no pointer to them is kept. For `[1,]` the new slot stays null and the next
                    // round fails, because `]` starts no value.
                    slot = &top.container->get_ref<Json::array_t&>().emplace_back();
                }
                break;
            }
            if (*p_ != (top.object ? '}' : ']')) return false;
            ++p_;
            // The closed container is itself a complete value of its parent, so the loop goes on
            // with the next comma or bracket.
            stack.pop_back();
        }
    }
}

// `p_` must be on the opening quote. `run` marks the first byte not yet copied, so plain text is
// appended in one piece at the closing quote or the next escape.
bool Reader::string(std::string& out) {
    ++p_; // the opening quote
    const char* run = p_;
    while (true) {
        while (end_ - p_ >= 8) {
            std::uint64_t v = load8(p_);
            // Bytes from 0x80 up also end the fast path, because they must be checked as UTF-8
            // below.
            if ((has_json_special(v) | (v & kHighs)) != 0) break;
            p_ += 8;
        }
        if (p_ >= end_) return false;
        auto c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            out.append(run, p_);
            ++p_;
            return true;
        }
        if (c == '\\') {
            out.append(run, p_);
            ++p_;
            if (!escape(out)) return false;
            run = p_;
            continue;
        }
        if (c < 0x20) return false;
        if (c >= 0x80) {
            std::string_view all(begin_, static_cast<std::size_t>(end_ - begin_));
            std::size_t pos = static_cast<std::size_t>(p_ - begin_);
            // Decoded only to check the sequence and step over it; its bytes stay in the run and
            // are copied unchanged.
            if (!decode_utf8(all, pos)) return false;
            p_ = begin_ + pos;
            continue;
        }
        ++p_;
    }
}

bool Reader::hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
        char c = *p_++;
        std::uint32_t d;
        if (c >= '0' && c <= '9') {
            d = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
        out = (out << 4) | d;
    }
    return true;
}

bool Reader::escape(std::string& out) {
    if (p_ == end_) return false;
    char c = *p_++;
    switch (c) {
    case '"':
        out += '"';
        return true;
    case '\\':
        out += '\\';
        return true;
    case '/':
        out += '/';
        return true;
    case 'b':
        out += '\b';
        return true;
    case 'f':
        out += '\f';
        return true;
    case 'n':
        out += '\n';
        return true;
    case 'r':
        out += '\r';
        return true;
    case 't':
        out += '\t';
        return true;
    case 'u':
        break;
    default:
        return false;
    }
    std::uint32_t cp;
    if (!hex4(cp)) return false;
    // A low surrogate cannot come first, and a high one must be followed directly by an escaped
    // low one.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
        p_ += 2;
        std::uint32_t low;
        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, static_cast<char32_t>(cp));
    return true;
}

// Checks the JSON grammar by hand before converting, because `strtod` also takes forms such as
// `0x10` and `inf`.
bool Reader::number(Json& out) {
    const char* start = p_;
    bool negative = false;
    if (p_ < end_ && *p_ == '-') {
        negative = true;
        ++p_;
    }
    auto digit = [&] { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; };
    if (!digit()) return false;
    // A leading zero stands alone: in `012` the number ends after the `0`, and `parse` then
    // refuses the `1`.
    if (*p_ == '0') {
        ++p_;
    } else {
        while (digit()) ++p_;
    }
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
        ++p_;
        if (!digit()) return false;
        while (digit()) ++p_;
        integral = false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (!digit()) return false;
        while (digit()) ++p_;
        integral = false;
    }
    if (integral) {
        // Signed only with a minus, so 18446744073709551615 stays exact as unsigned; one more no
        // longer fits and falls through to the double.
        if (negative) {
            std::int64_t v;
            auto [ptr, ec] = std::from_chars(start, p_, v);
            if (ec == std::errc() && ptr == p_) {
                out = v;
                return true;
            }
        } else {
            std::uint64_t v;
            auto [ptr, ec] = std::from_chars(start, p_, v);
            if (ec == std::errc() && ptr == p_) {
                out = v;
                return true;
            }
        }
        // Integers beyond 64 bits become doubles.
    }
    // `strtod` needs a terminated string, which a view into the text does not provide.
    std::string token(start, p_);
    char* stop = nullptr;
    double d = std::strtod(token.c_str(), &stop);
    // `1e400` overflows to infinity and is refused, while `1e-400` underflows to a finite value
    // and is accepted.
    if (stop != token.c_str() + token.size() || !std::isfinite(d)) return false;
    out = d;
    return true;
}

// ---- writing ---------------------------------------------------------------------------

class StringOut {
  public:
    explicit StringOut(std::string& s) : s_(s) {}
    void append(const char* p, std::size_t n) { s_.append(p, n); }
    void put(char c) { s_ += c; }
    bool failed() const { return false; }
    // Nothing to keep: the string writers pass no depth limit, and appending reports no error
    // through this class.
    void fail(std::string_view) {}

  private:
    std::string& s_;
};

// Collects output in a 1 MiB buffer and passes it on in large pieces. After the first error
// nothing more is sent. No destructor flushes, so the caller must do it, and the descriptor is not
// closed here.
class FdOut {
  public:
    explicit FdOut(int fd) : fd_(fd) { buf_.reserve(kCapacity); }
    void append(const char* p, std::size_t n) {
        if (buf_.size() + n > kCapacity) {
            flush();
            // The buffer has just been emptied, so sending directly keeps the byte order and
            // spares a large inline picture the copy.
            if (n >= kCapacity) {
                send({p, n});
                return;
            }
        }
        buf_.append(p, n);
    }
    void put(char c) {
        if (buf_.size() >= kCapacity) flush();
        buf_ += c;
    }
    void flush() {
        send(buf_);
        // Cleared even when nothing was sent, so the buffer does not grow after a failure.
        buf_.clear();
    }
    bool failed() const { return !result_; }
    void fail(std::string_view why) {
        // The first reason wins; a later one does not replace it.
        if (result_) result_ = std::unexpected(std::string(why));
    }
    const std::expected<void, std::string>& result() const { return result_; }

  private:
    static constexpr std::size_t kCapacity = 1 << 20;
    void send(std::string_view data) {
        if (result_) result_ = write_all(fd_, data);
    }
    int fd_;
    std::expected<void, std::string> result_;
    std::string buf_;
};

// Skips ASCII eight bytes at a time and decodes only where a high bit shows. An empty string is
// valid.
bool valid_utf8_fast(const std::string& s) {
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        while (end - p >= 8 && (load8(p) & kHighs) == 0) p += 8;
        if (p >= end) break;
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        std::size_t pos = static_cast<std::size_t>(p - s.data());
        if (!decode_utf8(s, pos)) return false;
        p = s.data() + pos;
    }
    return true;
}

// Validity is settled for the whole string before any byte goes out, since the replacement path
// writes all of it, quotes included.
template <class Out> void write_string(Out& out, const std::string& s) {
    if (!valid_utf8_fast(s)) {
        // Broken text is rare; let nlohmann apply its own replacement rule so the bytes match.
        std::string quoted = Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
        out.append(quoted.data(), quoted.size());
        return;
    }
    out.put('"');
    const char* p = s.data();
    const char* end = p + s.size();
    const char* run = p;
    while (p < end) {
        // Unlike in reading, non-ASCII bytes do not stop this path: they were checked above and
        // are copied as they are.
        if (end - p >= 8 && has_json_special(load8(p)) == 0) {
            p += 8;
            continue;
        }
        auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++p;
            continue;
        }
        out.append(run, static_cast<std::size_t>(p - run));
        switch (c) {
        case '"':
            out.append("\\\"", 2);
            break;
        case '\\':
            out.append("\\\\", 2);
            break;
        case '\b':
            out.append("\\b", 2);
            break;
        case '\f':
            out.append("\\f", 2);
            break;
        case '\n':
            out.append("\\n", 2);
            break;
        case '\r':
            out.append("\\r", 2);
            break;
        case '\t':
            out.append("\\t", 2);
            break;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0x0F]};
            out.append(esc, 6);
        }
        }
        ++p;
        run = p;
    }
    out.append(run, static_cast<std::size_t>(end - run));
    out.put('"');
}

// Two spaces per level in pieces of up to 64: level 40 needs 80, sent as 64 and 16.
template <class Out> void indent(Out& out, std::size_t level) {
    static const std::string spaces(64, ' ');
    std::size_t n = level * 2;
    while (n > 0) {
        std::size_t k = n < spaces.size() ? n : spaces.size();
        out.append(spaces.data(), k);
        n -= k;
    }
}

// `pretty`: two-space indent with one member per line; otherwise the compact form without
// any spaces. Both are nlohmann's own layouts.
template <class Out>
void write_value(Out& out, const Json& v, std::size_t level, bool pretty,
                 std::size_t max_depth = std::numeric_limits<std::size_t>::max()) {
    // `level` counts the containers around `v`, so with a limit of 256 the 257th nested container
    // is refused, as in the reader. Scalars at that level still pass.
    if ((v.is_object() || v.is_array()) && level >= max_depth) {
        out.fail(kDocumentTooDeep);
        return;
    }
    switch (v.type()) {
    case Json::value_t::object: {
        const auto& obj = v.get_ref<const Json::object_t&>();
        if (obj.empty()) {
            out.append("{}", 2);
            return;
        }
        out.put('{');
        bool first = true;
        for (const auto& [k, member] : obj) {
            if (!first) out.put(',');
            first = false;
            if (pretty) {
                out.put('\n');
                indent(out, level + 1);
            }
            write_string(out, k);
            if (pretty) {
                out.append(": ", 2);
            } else {
                out.put(':');
            }
            write_value(out, member, level + 1, pretty, max_depth);
            // Leaves every level of the recursion after a failure instead of walking the rest of
            // the document.
            if (out.failed()) return;
        }
        if (pretty) {
            out.put('\n');
            indent(out, level);
        }
        out.put('}');
        return;
    }
    case Json::value_t::array: {
        const auto& arr = v.get_ref<const Json::array_t&>();
        if (arr.empty()) {
            out.append("[]", 2);
            return;
        }
        out.put('[');
        bool first = true;
        for (const auto& element : arr) {
            if (!first) out.put(',');
            first = false;
            if (pretty) {
                out.put('\n');
                indent(out, level + 1);
            }
            write_value(out, element, level + 1, pretty, max_depth);
            if (out.failed()) return;
        }
        if (pretty) {
            out.put('\n');
            indent(out, level);
        }
        out.put(']');
        return;
    }
    case Json::value_t::string:
        write_string(out, v.get_ref<const std::string&>());
        return;
    case Json::value_t::boolean:
        if (v.get<bool>()) {
            out.append("true", 4);
        } else {
            out.append("false", 5);
        }
        return;
    case Json::value_t::null:
        out.append("null", 4);
        return;
    case Json::value_t::number_integer: {
        // Enough for the longest value, 20 characters for -9223372036854775808, so the conversion
        // cannot run out of room.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
        out.append(buf, static_cast<std::size_t>(r.ptr - buf));
        return;
    }
    case Json::value_t::number_unsigned: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
        out.append(buf, static_cast<std::size_t>(r.ptr - buf));
        return;
    }
    default: {
        // Doubles (nlohmann's shortest form with its ".0" and null rules) and the odd types.
        std::string text = v.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
        out.append(text.data(), text.size());
    }
    }
}

} // namespace

std::string ReadError::describe(std::string_view text, const ReadLimits& limits) const {
    std::size_t line = 1;
    std::size_t column = 1;
    std::size_t end = std::min(offset, text.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    std::string where = fmt::format("at line {}, column {}", line, column);
    switch (kind) {
    case ReadFailure::too_deep:
        return fmt::format("arrays and objects nested deeper than {} levels {}", limits.max_depth, where);
    case ReadFailure::too_large:
        return fmt::format("the value would take more than {} MiB of memory (too many values for "
                           "its size), refused {}",
                           limits.memory_budget >> 20, where);
    case ReadFailure::syntax:
        break;
    }
    // Reached for syntax failures only; a stop at the very end means that the text broke off.
    if (offset >= text.size()) return "unexpected end of input " + where;
    return "syntax error " + where;
}

std::expected<Json, ReadError> read_json(std::string_view text, const ReadLimits& limits) {
    Json root;
    Reader reader(text, limits);
    if (!reader.parse(root)) return std::unexpected(reader.error());
    return root;
}

std::optional<Json> read_document(std::string_view text) {
    auto doc = read_json(text, ReadLimits{});
    if (!doc) return std::nullopt;
    // Moves the tree out, since copying a large document would double its memory.
    return std::move(*doc);
}

std::string write_document(const Json& doc) {
    std::string s;
    StringOut out(s);
    write_value(out, doc, 0, true);
    return s;
}

std::string write_document_compact(const Json& doc) {
    std::string s;
    StringOut out(s);
    write_value(out, doc, 0, false);
    return s;
}

// After an error the descriptor may already hold part of the document, so the caller must not take
// its content as complete.
std::expected<void, std::string> write_document_to_fd(int fd, const Json& doc) {
    FdOut out(fd);
    write_value(out, doc, 0, true, kDocumentDepthLimit);
    // Sends the last buffered part; after a failure this sends nothing.
    out.flush();
    return out.result();
}

} // namespace zarn
