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
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace zarn {

std::optional<Json> read_document(std::string_view text);

std::string write_document(const Json& doc);
// The compact form, byte-identical to `dump_json` (what `json_reply` sends).
std::string write_document_compact(const Json& doc);
// Streams the pretty form to an open file descriptor through a small buffer, so a save never
// holds a second copy of a large document. The error is the system's text.
std::expected<void, std::string> write_document_to_fd(int fd, const Json& doc);

} // namespace zarn
