/*
 * Turns route text into StubRoute values, and logged requests into JSON lines and back. Route text
 * goes from routes_from_json down to reply_from and range_from, which share the header, path and
 * member checks; a `what` string travels along so that an error names the route it came from.
 * Route errors end the whole load with std::runtime_error, while the log reader passes over lines
 * that do not parse. Writer and reader must agree on the member names and on when the body is
 * base64.
 */
#include "stub_http_json.hpp"

#include <nlohmann/json.hpp>

#include <set>
#include <stdexcept>

#include "base64.hpp"
#include "temp_dir.hpp"

namespace zarn::testkit {

namespace {

using nlohmann::json;

// Runs before the members of an object are read, so a misspelt name is reported instead of
// silently leaving a default in force.
void check_members(const json& obj, const std::set<std::string>& allowed, const std::string& what) {
    if (!obj.is_object()) throw std::runtime_error(what + ": must be an object");
    for (const auto& [k, v] : obj.items())
        if (!allowed.contains(k)) throw std::runtime_error(what + ": unknown member \"" + k + "\"");
}

// The object form cannot hold a name twice and comes out in the JSON library's key order; the
// array form keeps order and repeats, as two Set-Cookie lines need. In the object form a value
// that is no string is written as JSON, so 5 becomes "5".
Headers headers_from(const json& j, const std::string& what) {
    Headers h;
    if (j.is_object()) {
        for (const auto& [k, v] : j.items())
            h.emplace_back(k, v.is_string() ? v.get<std::string>() : v.dump());
    } else if (j.is_array()) {
        for (const auto& pair : j) {
            // The size is tested before pair[0] and pair[1], since indexing a const array past its
            // end is undefined in nlohmann/json.
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                throw std::runtime_error(what + ": headers must be [name, value] pairs");
            h.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    } else {
        throw std::runtime_error(what + ": headers must be an object or an array");
    }
    return h;
}

// With base "/t", "a/b.bin" gives "/t/a/b.bin", while "/x/b.bin" stays as it is.
std::filesystem::path resolve(const std::filesystem::path& base, const std::string& p) {
    std::filesystem::path path(p);
    return path.is_absolute() ? path : base / path;
}

StubReply reply_from(const json& j, const std::filesystem::path& base, const std::string& what) {
    check_members(j,
                  {"status", "reason", "headers", "body", "json", "body_file", "chunks", "delay_ms",
                   "chunk_delay_ms", "bytes_per_second", "close", "omit_content_length", "cut_after",
                   "action"},
                  what);
    StubReply r;
    // value() gives the default only for an absent member; one of the wrong type throws
    // json::exception, which routes_from_json turns into a runtime_error.
    r.status = j.value("status", 200);
    r.reason = j.value("reason", "");
    if (j.contains("headers")) r.headers = headers_from(j["headers"], what);
    if (j.contains("body")) r.body = j["body"].get<std::string>();
    // Overrides "body", and is itself overridden by "body_file". The headers must have been read
    // by now, or the Content-Type given in the route would not be seen.
    if (j.contains("json")) {
        r.body = j["json"].dump();
        if (!find_header(r.headers, "Content-Type"))
            r.headers.emplace_back("Content-Type", "application/json");
    }
    if (j.contains("body_file")) {
        // The file is read once, here: a missing one fails the load, and later changes to it do
        // not reach the reply.
        auto f = resolve(base, j["body_file"].get<std::string>());
        if (!std::filesystem::exists(f)) throw std::runtime_error(what + ": no such body_file " + f.string());
        r.body = read_file(f);
    }
    if (j.contains("chunks")) {
        for (const auto& c : j["chunks"])
            r.chunks.push_back(c.is_string() ? c.get<std::string>() : c.dump() + "\n");
    }
    r.delay = std::chrono::milliseconds(j.value("delay_ms", 0));
    r.chunk_delay = std::chrono::milliseconds(j.value("chunk_delay_ms", 0));
    r.bytes_per_second = j.value("bytes_per_second", std::size_t{0});
    r.close = j.value("close", false);
    r.omit_content_length = j.value("omit_content_length", false);
    // Left unset when absent, because 0 has its own meaning: the head is sent and the connection
    // is cut before the first body byte.
    if (j.contains("cut_after")) r.cut_after = j["cut_after"].get<std::size_t>();
    std::string action = j.value("action", "reply");
    if (action == "hang")
        r.action = StubReply::Action::hang;
    else if (action == "close")
        r.action = StubReply::Action::close;
    else if (action != "reply")
        throw std::runtime_error(what + ": unknown action \"" + action + "\"");
    return r;
}

// Unlike "body_file", the file is neither read nor looked for here; range_reply opens it for each
// request and prefers it when "body" is given too.
RangeSource range_from(const json& j, const std::filesystem::path& base, const std::string& what) {
    check_members(
        j, {"body", "file", "ignore_range", "content_type", "headers", "bytes_per_second", "cut_after"},
        what);
    RangeSource s;
    if (j.contains("body")) s.data = j["body"].get<std::string>();
    if (j.contains("file")) s.file = resolve(base, j["file"].get<std::string>());
    s.ignore_range = j.value("ignore_range", false);
    // The struct's own default is passed in, so it stays when the member is absent.
    s.content_type = j.value("content_type", s.content_type);
    if (j.contains("headers")) s.headers = headers_from(j["headers"], what);
    s.bytes_per_second = j.value("bytes_per_second", std::size_t{0});
    if (j.contains("cut_after")) s.cut_after = j["cut_after"].get<std::size_t>();
    return s;
}

// Decides whether a body can stand as JSON text. `n` is the number of continuation bytes and `cp`
// the code point built up: for C3 A9, n = 1 and cp = 3, then 3 << 6 | 0x29 = 0xE9.
bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c >> 5) == 6) {
            n = 1, cp = c & 0x1f;
        } else if ((c >> 4) == 14) {
            n = 2, cp = c & 0x0f;
        } else if ((c >> 3) == 30) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // i + n is the index of the sequence's last byte, so a sequence cut off by the end of the
        // text is refused before it is read.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 2) return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        static constexpr std::uint32_t min_for[] = {0, 0x80, 0x800, 0x10000};
        // Refuses a code point written longer than needed (C0 80 gives 0, below the 0x80 for n =
        // 1), one above the Unicode range, and the surrogates.
        if (cp < min_for[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += n + 1;
    }
    return true;
}

} // namespace

std::vector<StubRoute> routes_from_json(std::string_view json_text, const std::filesystem::path& base_dir) {
    // With exceptions off, a syntax error gives a discarded value, reported below in this
    // function's own wording.
    json doc = json::parse(json_text, nullptr, false);
    if (doc.is_discarded()) throw std::runtime_error("routes: not valid JSON");
    // The conditional makes a temporary in both cases, and the const reference keeps it alive to
    // the end of the function. An object without "routes" gives an empty list.
    const json& list = doc.is_object() ? doc.value("routes", json::array()) : doc;
    if (doc.is_object()) check_members(doc, {"routes"}, "routes");
    if (!list.is_array()) throw std::runtime_error("routes: must be an array");
    std::vector<StubRoute> routes;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const json& j = list[i];
        std::string what = "route " + std::to_string(i);
        try {
            check_members(j, {"method", "path", "prefix", "reply", "replies", "range"}, what);
            StubRoute r;
            r.method = j.value("method", "");
            r.path = j.at("path").get<std::string>();
            // From here on errors name the path as well, as in "route 2 (/api/tags): ...",
            // counting from 0.
            what += " (" + r.path + ")";
            r.prefix = j.value("prefix", false);
            // "reply" and "replies" fill the same script; if both are given, the single one comes
            // first.
            if (j.contains("reply")) r.script.push_back(reply_from(j["reply"], base_dir, what));
            if (j.contains("replies"))
                for (const auto& x : j["replies"]) r.script.push_back(reply_from(x, base_dir, what));
            if (j.contains("range")) {
                r.range = range_from(j["range"], base_dir, what);
                // GET is set so that choose() lets the route answer HEAD too.
                if (r.method.empty()) r.method = "GET";
            }
            routes.push_back(std::move(r));
        } catch (const json::exception& e) {
            // Only the JSON library's errors come here, such as a missing "path". The helpers'
            // runtime_errors already begin with `what` and pass by this handler.
            throw std::runtime_error(what + ": " + e.what());
        }
    }
    return routes;
}

std::vector<StubRoute> load_routes_file(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file)) throw std::runtime_error("routes: no such file " + file.string());
    // A bare file name has an empty parent path, so its relative paths are then taken from the
    // working folder.
    return routes_from_json(read_file(file), file.parent_path());
}

std::string request_to_json_line(const StubRequest& r) {
    json headers = json::array();
    for (const auto& [k, v] : r.headers) headers.push_back({k, v});
    json j = {{"method", r.method},        {"target", r.target},   {"path", r.path},
              {"query", r.query},          {"version", r.version}, {"headers", headers},
              {"connection", r.connection}};
    // The body goes as text only if it is valid UTF-8, as its bytes would otherwise not survive
    // the way through JSON. A target or query that is not valid sends the body to base64 as well.
    if (valid_utf8(r.body) && valid_utf8(r.target) && valid_utf8(r.query))
        j["body"] = r.body;
    else
        j["body_base64"] = base64_encode(r.body);
    // Compact output escapes line breaks inside strings, so the final "\n" is the only one. Bytes
    // that are not UTF-8 in the other members are replaced, where the default handler would throw.
    return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::vector<StubRequest> read_request_log(const std::filesystem::path& file) {
    std::vector<StubRequest> out;
    for (const auto& line : read_complete_lines(file)) {
        json j = json::parse(line, nullptr, false);
        if (j.is_discarded()) continue;
        StubRequest r;
        r.method = j.value("method", "");
        r.target = j.value("target", "");
        r.path = j.value("path", "");
        r.query = j.value("query", "");
        r.version = j.value("version", "");
        for (const auto& h : j.value("headers", json::array())) r.headers.emplace_back(h[0], h[1]);
        r.body = j.contains("body_base64") ? base64_decode(j["body_base64"].get<std::string>())
                                           : j.value("body", "");
        r.connection = j.value("connection", std::size_t{0});
        out.push_back(std::move(r));
    }
    return out;
}

} // namespace zarn::testkit
