#pragma once
// Reading and writing step 05 (制作原型, position 4 of `steps`) of a workshop document for the
// picture routes. A document whose shape does not allow the writes is refused before anything
// is changed.
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace zarn {

// The text at the JSON pointer when it is a string, else "".
std::string text_at(const Json& doc, std::string_view pointer);

// True when step 05 can be written: the document is an object whose `steps` is an array of at
// least five entries, and step 05 and its `fields` are each an object, null or (fields) absent.
bool step05_writable(const Json& doc);

// Step 05 as an object (a null one becomes {}), and its `fields` (created when absent or null).
// Only for documents that step05_writable accepts.
Json& step05(Json& doc);
Json& step05_fields(Json& doc);

} // namespace zarn
