/*
 * Copies a template byte by byte, putting the next argument in place of each placeholder while
 * arguments last.
 */
#include "plexa-core/message.hpp"

namespace plexa {

std::string fill_message(std::string_view tmpl, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(tmpl.size() + 32);
    append_message(out, tmpl, args);
    return out;
}

void append_message(std::string& out, std::string_view tmpl, std::initializer_list<std::string_view> args) {
    auto arg = args.begin();
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        std::size_t close = std::string_view::npos;
        // Once the arguments run out, or no closing brace follows, the brace is copied as ordinary
        // text; surplus arguments are ignored.
        if (tmpl[i] == '{' && i + 1 < tmpl.size() && arg != args.end()) {
            if (tmpl[i + 1] == '}') close = i + 1;
            else if (tmpl[i + 1] == ':') close = tmpl.find('}', i + 2);
        }
        if (close != std::string_view::npos) {
            out += *arg++;
            i = close;
        } else {
            out += tmpl[i];
        }
    }
}

} // namespace plexa
