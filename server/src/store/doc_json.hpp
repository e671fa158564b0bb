#pragma once
// Reading and writing whole workshop documents. Documents carry photos and generated images
// inline as base64 data URLs and grow to tens of megabytes, so both directions skip through
// long plain strings eight bytes at a time instead of going through nlohmann's per-character
// lexer and serialiser. The values are ordinary `Json` trees.
//
// The reader is strict: one JSON value (RFC 8259), optionally surrounded by JSON white space,
// valid UTF-8 throughout; anything else (a byte-order mark, trailing bytes, a lone surrogate
// escape, a number too large for a double) gives nothing. It accepts and rejects exactly what
// nlohmann's parser does, except that nlohmann skips a leading byte-order mark and takes a NUL
// byte for the end of the input.
//
// The writer produces exactly the bytes of `dump_json_pretty` (two-space indent, keys in
// ascending byte order, non-ASCII text unescaped, invalid UTF-8 replaced, no final newline),
// or of `dump_json` in its compact form.
#include <cstddef>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace zarn {

// How deep arrays and objects may nest. Request bodies get the usual 128 of JSON libraries;
// documents get twice that, so that a body stored inside a document still loads. Nothing a
// document or body holds can then drive the recursion of a writer or a copy past the stack.
inline constexpr std::size_t kBodyDepthLimit = 128;
inline constexpr std::size_t kDocumentDepthLimit = 256;

struct ReadLimits {
    std::size_t max_depth = kDocumentDepthLimit;
    // An estimate of the bytes the parsed tree takes; a text that would need more is refused
    // before it is built (a body of millions of tiny arrays needs 20 times its size).
    std::size_t memory_budget = std::numeric_limits<std::size_t>::max();
};

enum class ReadFailure { syntax, too_deep, too_large };

struct ReadError {
    ReadFailure kind = ReadFailure::syntax;
    std::size_t offset = 0; // byte offset where reading stopped
    // "syntax error at line 3, column 7", "nesting deeper than 128 levels at line ...", ...
    std::string describe(std::string_view text, const ReadLimits& limits) const;
};

std::expected<Json, ReadError> read_json(std::string_view text, const ReadLimits& limits);

// A stored document: `read_json` with the document limits; nothing on any failure.
std::optional<Json> read_document(std::string_view text);

std::string write_document(const Json& doc);
// The compact form, byte-identical to `dump_json` (what `json_reply` sends).
std::string write_document_compact(const Json& doc);
// Streams the pretty form to an open file descriptor through a small buffer, so a save never
// holds a second copy of a large document. The error is the system's text, or
// `kDocumentTooDeep` for a document nested deeper than `kDocumentDepthLimit` (it could not be
// loaded again, so it is not written).
std::expected<void, std::string> write_document_to_fd(int fd, const Json& doc);
inline constexpr std::string_view kDocumentTooDeep = "工作坊数据嵌套超过 256 层，无法保存";

} // namespace zarn
