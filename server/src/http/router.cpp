/*
 * Matches request paths against registered patterns and runs the handler found. Patterns form a
 * tree with one level per path segment, whose nodes hold indexes into routes_; dispatch walks it
 * through match, picks the handler by method and runs it inside guarded. Matching compares raw
 * segments, and percent_decode_path decodes parameters separately afterwards. The matched
 * parameters are views into the request path, so that text must outlive them.
 */
#include "http/router.hpp"

#include <exception>
#include <map>

#include "util/text.hpp"

namespace zarn {

MethodRouter& MethodRouter::on(std::string method, Handler handler) {
    handlers_.emplace_back(std::move(method), std::move(handler));
    return *this;
}

// The first registration of a method wins. The pointer refers into handlers_, so a later on() may
// invalidate it.
const Handler* MethodRouter::find(std::string_view method) const {
    for (const auto& [m, h] : handlers_) {
        if (m == method) return &h;
    }
    return nullptr;
}

std::string MethodRouter::allow() const {
    std::string out;
    for (const auto& [m, h] : handlers_) {
        if (!out.empty()) out += ',';
        out += m;
        // GET then POST gives "GET,HEAD,POST", because dispatch serves HEAD through the GET
        // handler.
        if (m == "GET") out += ",HEAD";
    }
    return out;
}

// One position in the pattern tree. route is an index into routes_, or -1 when no pattern ends
// here; std::less<> lets literals be searched with a string_view without building a string.
struct Router::Node {
    std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
    std::unique_ptr<Node> param;
    int route = -1;
};

Router::Router() : root_(std::make_unique<Node>()) {}
// Defined here because unique_ptr needs the complete Node to delete it, and the header only
// declares it. A moved-from Router has a null root_ and must not be used for routing.
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

namespace {

// "/" gives one empty segment and "/a/" gives "a" and "", so a trailing slash makes a different
// path. Text that does not start with "/" gives none.
std::vector<std::string_view> split_segments(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.empty() || path.front() != '/') return out;
    std::size_t pos = 1;
    while (true) {
        std::size_t next = path.find('/', pos);
        out.push_back(path.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
        if (next == std::string_view::npos) break;
        pos = next + 1;
    }
    return out;
}

} // namespace

void Router::route(std::string_view pattern, MethodRouter methods) {
    Node* node = root_.get();
    for (auto seg : split_segments(pattern)) {
        if (!seg.empty() && seg.front() == ':') {
            // The parameter's name is not kept: "/a/:x" and "/a/:y" share this node, and values
            // are told apart by position only.
            if (!node->param) node->param = std::make_unique<Node>();
            node = node->param.get();
        } else {
            auto it = node->literals.find(seg);
            if (it == node->literals.end())
                it = node->literals.emplace(std::string(seg), std::make_unique<Node>()).first;
            node = it->second.get();
        }
    }
    // Registering the same shape again overwrites the index, so the later entry is the one
    // matched.
    node->route = static_cast<int>(routes_.size());
    routes_.emplace_back(std::string(pattern), std::move(methods));
}

void Router::fallback(Handler handler) {
    fallback_ = std::move(handler);
}

namespace {

// Literal before parameter at every segment; when the literal branch leads to no complete
// route, the parameter branch is tried.
template <class N>
const N* match_node(const N* node, const std::vector<std::string_view>& segs, std::size_t i,
                    std::vector<std::string_view>& params) {
    if (i == segs.size()) return node->route >= 0 ? node : nullptr;
    if (auto it = node->literals.find(segs[i]); it != node->literals.end()) {
        // With "/a/b" and "/a/:x/c" registered, "/a/b/c" first follows the literal "b", finds no
        // "c" below it and comes back to try ":x".
        if (auto found = match_node(it->second.get(), segs, i + 1, params)) return found;
    }
    // An empty segment never fills a parameter, so "/a/" does not match "/a/:x".
    if (node->param && !segs[i].empty()) {
        params.push_back(segs[i]);
        if (auto found = match_node(node->param.get(), segs, i + 1, params)) return found;
        // Undoes the push, so a failed branch leaves no stray value for the branches tried after
        // it.
        params.pop_back();
    }
    return nullptr;
}

} // namespace

Router::Match Router::match(std::string_view path) const {
    Match m;
    auto segs = split_segments(path);
    if (segs.empty()) return m;
    if (auto node = match_node(root_.get(), segs, 0, m.params)) {
        // Points into routes_; a later route() may reallocate the vector and leave the pointer
        // dangling.
        m.methods = &routes_[static_cast<std::size_t>(node->route)].second;
    } else {
        m.params.clear();
    }
    return m;
}

namespace {

Reply method_not_allowed(std::string allow) {
    Reply reply(405);
    reply.header("Allow", std::move(allow));
    return reply;
}

// An exception that escapes a handler becomes a 500 error reply; the connection lives on.
Awaitable<Reply> guarded(const Handler& handler, RequestContext& ctx) {
    std::string failure;
    try {
        // Awaited inside the try, so that what the handler throws after being suspended is caught
        // too, not just what it throws when called.
        co_return co_await handler(ctx);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    co_return error_reply(500, "内部错误：" + failure);
}

} // namespace

Awaitable<Reply> Router::dispatch(RequestContext& ctx) const {
    // A state already set by the caller is kept.
    if (!ctx.state) ctx.state = state_;
    bool head = ctx.method == "HEAD";
    auto m = match(ctx.path);
    if (!m.methods) {
        if ((ctx.method == "GET" || head) && fallback_) co_return co_await guarded(fallback_, ctx);
        // Reached by other methods on an unmatched path, and by GET or HEAD when no fallback is
        // set.
        co_return method_not_allowed("GET,HEAD");
    }
    const Handler* handler = m.methods->find(head ? "GET" : ctx.method);
    if (!handler) co_return method_not_allowed(m.methods->allow());
    ctx.params = std::move(m.params);
    co_return co_await guarded(*handler, ctx);
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view raw, bool plus_as_space) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        // Needs two characters after the "%"; a cut-off or malformed escape is copied through as
        // plain text.
        if (c == '%' && i + 2 < raw.size()) {
            int hi = hex_value(raw[i + 1]);
            int lo = hex_value(raw[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // Appended directly, so a decoded "%2B" stays "+" even when plus_as_space is set:
                // "a%2Bb+c" gives "a+b c".
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (plus_as_space && c == '+') ? ' ' : c;
    }
    return out;
}

} // namespace

std::optional<std::string> percent_decode_path(std::string_view raw) {
    std::string decoded = percent_decode(raw, false);
    // Checked on the decoded whole, since one character may span several escapes, as in "%C3%A9".
    if (!is_valid_utf8(decoded)) return std::nullopt;
    return decoded;
}

std::map<std::string, std::string> parse_query(std::string_view query) {
    std::map<std::string, std::string> out;
    std::size_t pos = 0;
    // pos equals the size after a trailing "&"; the pair is then empty and is skipped.
    while (pos <= query.size()) {
        std::size_t amp = query.find('&', pos);
        std::string_view pair =
            query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        if (!pair.empty()) {
            // Pairs are split at the first "=" and before decoding: "a=b=c" gives the value "b=c",
            // and an escaped "&" or "=" stays part of its text. A name without "=" gets an empty
            // value.
            std::size_t eq = pair.find('=');
            std::string_view name = pair.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
            out[to_valid_utf8(percent_decode(name, true))] = to_valid_utf8(percent_decode(value, true));
        }
        if (amp == std::string_view::npos) break;
        pos = amp + 1;
    }
    return out;
}

} // namespace zarn
