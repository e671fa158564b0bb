#pragma once
// The documentation plexa carries: usage, the two dialect references, the Plexa-Pipe grammar and
// five topic texts. The texts are generated from texts/*.txt (texts/extract.py) and printed
// byte for byte; USAGE_TEXT has one "{}", the version.
#include <string>
#include <string_view>

#include "plexa-core/result.hpp"

namespace plexa {

inline constexpr std::string_view PLEXA_VERSION = "0.4.4";

extern const std::string_view USAGE_TEXT;
extern const std::string_view PIPE_REFERENCE;
extern const std::string_view DSL_REFERENCE;
extern const std::string_view PIPE_GBNF;
extern const std::string_view TOPIC_SCENE;
extern const std::string_view TOPIC_REMESH;
extern const std::string_view TOPIC_UV;
extern const std::string_view TOPIC_CURVES;
extern const std::string_view TOPIC_DEFORM;

// USAGE_TEXT with the version filled in.
std::string usage_text();

// The topic text for a name (trimmed, lower-cased), or the unknown-topic error.
plexa::expected<std::string_view, std::string> spec_topic_text(std::string_view name);

} // namespace plexa
