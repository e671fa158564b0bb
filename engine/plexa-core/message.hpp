#pragma once
// Fills the placeholders of a message template, left to right: "{}" and also styled ones such as
// "{:.3}" or "{:+}", whose argument the caller has already formatted (format.hpp). The templates
// are the engine's own texts, kept verbatim in the code that reports them.
#include <initializer_list>
#include <string>
#include <string_view>

namespace plexa {

std::string fill_message(std::string_view tmpl, std::initializer_list<std::string_view> args);
// The same, appended to `out` (writers that fill one pattern per entity).
void append_message(std::string& out, std::string_view tmpl, std::initializer_list<std::string_view> args);

} // namespace plexa
