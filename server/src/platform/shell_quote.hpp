#pragma once
// Values written into POSIX sh scripts (the Linux side of the batch files' "set VAR=..."): quoted
// so that the shell takes them as one word, character for character, whatever they hold.
#include <string>
#include <string_view>

namespace zarn {

// The text in single quotes, each "'" written as '\'' (the only character single quotes cannot
// hold). Quotes, "$", "`", "\", white space and line breaks all stay literal. A NUL cannot be in
// a shell word at all: refuse such values before quoting.
std::string shell_quote(std::string_view value);

} // namespace zarn
