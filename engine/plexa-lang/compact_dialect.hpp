#pragma once
// The line dialect: one statement a line, blank-separated tokens, no expressions, variables or
// blocks. Lines create parts from primitives, combine parts with booleans, reshape or move one
// part, and manage checkpoints, undo and the unit. Every error text starts "line {}: ", except
// the statement limit's.
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/vec3.hpp"

namespace plexa {

struct Scene;

// Runs the lines in order and stops at the first that fails, returning its text. The lines
// before it have already changed the scene; the script run puts it back.
plexa::expected<void, std::string> run_compact(Scene& scene, std::string_view source);

// A decimal number, or one quotient "a/b" or product "a*b" of two decimals; else
// "line {}: expected number, got '{}'".
plexa::expected<double, std::string> parse_compact_number(std::string_view token, std::size_t line);

// The template (which starts "line {}: ") filled with the line number and then `args`.
std::string compact_line_error(std::string_view tmpl, std::size_t line,
                               std::initializer_list<std::string_view> args = {});

// box, cyl, cone, sph, sphere, tor, torus, rev, arc, tube, ext2.
bool is_compact_primitive_name(std::string_view token);

struct CompactPrimitive {
    Mesh mesh;                    // axis, rot and z0 applied; not yet placed
    std::vector<Vec3> placements; // never empty: (0, 0, 0) when no "@" gave any
};

// The primitive named by tokens[index] with its values and options. Draws one source id before
// the name is looked at, so a failing primitive uses one up too.
plexa::expected<CompactPrimitive, std::string> parse_compact_prim(Scene& scene,
                                                                  std::span<const std::string_view> tokens,
                                                                  std::size_t index, std::size_t line);

} // namespace plexa
