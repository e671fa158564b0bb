/*
 * Turns a request body into a search on an outside dataset service, fetches single object records
 * from it, and passes its files through. For a search, the trimmed inputs become search words,
 * fetch_json asks the service, and tevo3d_row_to_item reshapes each row. The picture and model
 * links in those items carry paths of the form that fetch_tevo3d_asset checks before it sends
 * anything. The routes share no mutable state of their own, and the time-outs are read from
 * plexa_timings() at each call.
 */
#include "plexa/tevo3d.hpp"

#include <fmt/format.h>

#include <vector>

#include "ollama/chat_client.hpp"
#include "ollama/engine_settings.hpp"
#include "plexa/plexa_settings.hpp"
#include "plexa/plexa_texts.hpp"
#include "util/http_status.hpp"
#include "util/text.hpp"

namespace zarn {

namespace {

constexpr std::uint64_t kDefaultLimit = 8;

// The LLM's words, cleaned: trimmed, quotes off both ends, the first line, only ASCII letters,
// digits, spaces and "-", at most three words.
std::string clean_search_words(std::string_view answer) {
    std::string_view text = trim_quotes(answer);
    // Without a line break find gives npos, and substr then keeps the whole text.
    text = text.substr(0, text.find('\n'));
    // Dropped characters leave no gap: "robot,arm" becomes "robotarm". An answer wholly in another
    // script ends up empty, which sends the caller to the keyword table.
    std::string kept;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (is_ascii_alnum(u) || c == ' ' || c == '-') kept += c;
    }
    std::string words;
    std::size_t count = 0;
    // Runs of spaces collapse and the fourth word is cut: "robot  arm gripper kit" gives "robot
    // arm gripper".
    for (std::size_t pos = 0; pos < kept.size() && count < 3;) {
        const auto start = kept.find_first_not_of(' ', pos);
        if (start == std::string::npos) break;
        // The last word has no space after it; min turns that npos into the end of the text.
        const auto end = std::min(kept.find(' ', start), kept.size());
        if (!words.empty()) words += ' ';
        words += kept.substr(start, end - start);
        ++count;
        pos = end;
    }
    return words;
}

// The order of the rows decides: the first row with a fragment in the text wins, even when a later
// row would match more of them. Some word always comes back, so a search can go on without the
// LLM.
std::string table_search_words(std::string_view description) {
    const std::string lowered = to_lower_unicode(description);
    for (const auto& row : plexa_text::kSearchKeywords)
        for (std::string_view fragment : row.fragments)
            if (lowered.find(fragment) != std::string::npos) return std::string(row.word);
    return std::string(plexa_text::kNoSearchWordMatch);
}

// Only a value that is no string gives way to the fallback; an empty string is returned as it is.
std::string text_or(const Json& row, std::string_view key, std::string_view fallback) {
    const std::string* s = as_str(get_member(row, key));
    return s ? *s : std::string(fallback);
}

// Sends a GET to the service and reads the whole answer as JSON; the texts are the route's.
struct JsonFetchTexts {
    // Each text is a template with one slot, filled with the transport error, the status line or
    // the parser's message respectively.
    std::string_view send_failed, http_status, parse_failed;
};

// Both parameters are references used after a suspension, so the caller must keep them alive until
// the result is there; the callers here hold them in locals and await at once.
Awaitable<std::expected<Json, std::string>> fetch_json(const std::string& url, const JsonFetchTexts& texts) {
    HttpClient client = dataset_http_client(plexa_timings().dataset_timeout);
    HttpRequest request{.method = "GET", .url = url};
    auto reply = co_await client.async_send(request);
    if (!reply) co_return std::unexpected(fill_template(texts.send_failed, {reply.error()}));
    // An answer outside 200 to 299 fails here, before its body is parsed.
    if (reply->status < 200 || reply->status > 299)
        co_return std::unexpected(fill_template(texts.http_status, {status_line(reply->status)}));
    auto parsed = parse_json(reply->body);
    if (!parsed) co_return std::unexpected(fill_template(texts.parse_failed, {parsed.error()}));
    co_return std::move(*parsed);
}

// The id goes into the URL's path without escaping, so "/", "?", "%" and blanks are refused here,
// and so is an empty id, which would leave the path without an object.
bool allowed_object_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!is_ascii_alnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return false;
    return true;
}

} // namespace

HttpClient dataset_http_client(std::chrono::milliseconds timeout) {
    HttpClientOptions options;
    options.timeout = timeout;
    options.user_agent = std::string(kDatasetUserAgent);
    return default_http_client(build_client(options));
}

// "arm/2 x" becomes "arm%2F2+x", and a literal plus becomes "%2B", so it cannot be mistaken for a
// space. Text beyond ASCII is encoded byte by byte; the unsigned cast keeps each byte at two hex
// digits.
std::string encode_search_query(std::string_view words) {
    std::string out;
    for (char c : words) {
        const auto u = static_cast<unsigned char>(c);
        if (is_ascii_alnum(u) || c == '-' || c == '.' || c == '_')
            out += c;
        else if (c == ' ')
            out += '+';
        else
            out += fmt::format("%{:02X}", u);
    }
    return out;
}

// A failing LLM is never an error for the caller, as the keyword table answers in its place. The
// parameters are references and must outlive the await.
Awaitable<std::string> resolve_search_words(const std::string& query, const std::string& context,
                                            const std::string& model, std::uint16_t port) {
    // A query in any script without such ideographs goes out unchanged and costs no LLM call.
    if (!query.empty() && !contains_cjk_ideograph(query)) co_return query;
    // The context counts only when the query is empty. It is reworded even if it is already
    // English, since it is a description and not a search term.
    const std::string& description = query.empty() ? context : query;
    if (description.empty()) co_return std::string(plexa_text::kNoSearchText);
    const std::string_view trimmed_model = trim(model);
    if (!trimmed_model.empty()) {
        ChatRequest request;
        request.port = port;
        request.model = std::string(trimmed_model);
        request.system = std::string(plexa_text::kKeywordSystem);
        request.user = fill_template(plexa_text::kKeywordUser, {description});
        request.temperature = 0.1f;
        // At most three words of the answer are kept, so a short output limit is enough.
        request.num_predict = 24;
        // The limit is the call's own time-out: the request is given up when it passes.
        auto answer = co_await chat(request, plexa_timings().keyword_limit);
        // A failed call, a passed time-out and an answer with no usable word all fall through to
        // the table.
        if (answer) {
            std::string words = clean_search_words(*answer);
            if (!words.empty()) co_return words;
        }
    }
    co_return table_search_words(description);
}

// Only the id is required. A missing name becomes the id, missing numbers become 0, and a row
// without a true "glb" gets an empty glbUrl.
std::optional<Json> tevo3d_row_to_item(const Json& row) {
    const std::string* raw_id = as_str(get_member(row, "id"));
    if (!row.is_object() || !raw_id) return std::nullopt;
    const std::string id(trim(*raw_id));
    const std::string dataset = text_or(row, "dataset", "objaverse");
    const bool has_glb = as_bool(get_member(row, "glb")).value_or(false);
    // "/r/" is the picture prefix the asset proxy accepts; with any other value the item stays,
    // with an empty imageUrl.
    std::string image_url;
    if (const std::string* image = as_str(get_member(row, "image_url")); image && image->starts_with("/r/"))
        image_url = "/api/plexa/tevo3d/asset?path=" + *image;
    return Json{{"id", id},
                {"name", text_or(row, "name", id)},
                {"dataset", dataset},
                {"family", text_or(row, "family", "")},
                {"parts", as_u64(get_member(row, "parts")).value_or(0)},
                {"joints", as_u64(get_member(row, "joints")).value_or(0)},
                {"loc", as_u64(get_member(row, "loc")).value_or(0)},
                {"hasGlb", has_glb},
                {"imageUrl", image_url},
                {"glbUrl", has_glb ? "/api/plexa/tevo3d/asset?path=/glb/" + id + ".glb" : std::string()},
                {"hfDatasetUrl", std::string(kDatasetPagePrefix) + dataset}};
}

Awaitable<Reply> search_tevo3d(const Json& body) {
    const std::string* q = as_str(get_member(body, "query"));
    const std::string* c = as_str(get_member(body, "context"));
    const std::string* m = as_str(ptr_get(body, "/engine/model"));
    const std::string query = q ? std::string(trim(*q)) : std::string();
    const std::string context = c ? std::string(trim(*c)) : std::string();
    const std::string model = m ? std::string(trim(*m)) : std::string();
    // 11434 is Ollama's default port.
    const std::uint16_t port = engine_port_of(ptr_get(body, "/engine/port")).value_or(11434);
    std::uint64_t limit = as_u64(get_member(body, "limit")).value_or(kDefaultLimit);
    // The outcome lies between 4 and 16: 2 becomes 4, 5 stays 5, 100 becomes 16, and a missing
    // limit is 8.
    if (limit < 5) limit = 4;
    if (limit > 16) limit = 16;

    const std::string words = co_await resolve_search_words(query, context, model, port);
    const std::string url =
        fmt::format("{}/api/search?q={}&limit={}", dataset_service_url(), encode_search_query(words), limit);
    const JsonFetchTexts texts{plexa_text::kSearchConnectFailed, plexa_text::kSearchHttpStatus,
                               plexa_text::kSearchParseFailed};
    auto answer = co_await fetch_json(url, texts);
    if (!answer) co_return error_reply(502, answer.error());
    // Rows that cannot be converted are left out silently, and an answer without an "items" array
    // gives an empty list, not an error. "total" is the service's own figure, so it can differ
    // from the length of this list.
    Json items = Json::array();
    if (const Json* rows = get_member(*answer, "items"); rows && rows->is_array())
        for (const Json& row : *rows)
            if (auto item = tevo3d_row_to_item(row)) items.push_back(std::move(*item));
    co_return json_reply(Json{{"ok", true},
                              {"collectionUrl", kDatasetCollectionUrl},
                              {"query", query},
                              {"resolvedQuery", words},
                              {"total", as_u64(get_member(*answer, "total")).value_or(0)},
                              {"items", std::move(items)}});
}

Awaitable<std::expected<Json, std::string>> fetch_tevo3d_object(const std::string& id) {
    const std::string trimmed(trim(id));
    // The check runs on the trimmed id, the same text that goes into the URL, and a refused id
    // causes no request.
    if (!allowed_object_id(trimmed)) co_return std::unexpected(std::string(plexa_text::kInvalidObjectId));
    const std::string url = fmt::format("{}/api/object/{}", dataset_service_url(), trimmed);
    const JsonFetchTexts texts{plexa_text::kObjectFetchFailed, plexa_text::kObjectHttpStatus,
                               plexa_text::kObjectParseFailed};
    auto record = co_await fetch_json(url, texts);
    co_return record;
}

// The path is appended to the service's address as it stands, so ".." could lead out of the two
// folders and "?" would begin a query. Folder and extension must fit together: "/r/a/b.png"
// passes, "/glb/b.png" does not.
bool allowed_tevo3d_asset_path(std::string_view path) {
    const bool picture = path.starts_with("/r/") && path.size() > 3 && path.ends_with(".png");
    const bool model = path.starts_with("/glb/") && path.ends_with(".glb");
    if (!picture && !model) return false;
    return path.find("..") == std::string_view::npos && path.find('\\') == std::string_view::npos &&
           path.find('?') == std::string_view::npos;
}

Awaitable<Reply> fetch_tevo3d_asset(const std::string& given) {
    const std::string path(trim(given));
    if (!allowed_tevo3d_asset_path(path)) co_return error_reply_str(400, plexa_text::kAssetPathRefused);
    HttpClient client = dataset_http_client(plexa_timings().asset_timeout);
    HttpRequest request{.method = "GET", .url = dataset_service_url() + path};
    // Streamed, so that a failure while the body arrives is told apart from one before any answer.
    long status = 0;
    std::string body;
    HttpStreamHandlers handlers;
    // Returning false for a status outside 200 to 299 stops the transfer, so an error page is not
    // collected into the body.
    handlers.on_head = [&](long s, const auto&) {
        status = s;
        return s >= 200 && s <= 299;
    };
    handlers.on_data = [&](std::string_view chunk) {
        body.append(chunk);
        return true;
    };
    // The lambda and the handlers refer to locals of this coroutine, which stay alive because the
    // result is awaited right here. `status` and `body` are read only after that.
    auto fetch = [&] { return client.send_streaming(request, handlers); };
    auto reply = co_await run_blocking(fetch);
    // The status is looked at before `reply`, so a refused answer is reported by its HTTP status,
    // whatever the stopped transfer returned.
    if (status != 0 && (status < 200 || status > 299))
        co_return error_reply(400, fill_template(plexa_text::kAssetHttpStatus, {status_line(status)}));
    if (!reply) {
        // A status other than 0 means that the head had arrived, so the failure came while the
        // body was being read.
        std::string_view text = status != 0 ? plexa_text::kAssetReadFailed : plexa_text::kAssetFetchFailed;
        co_return error_reply(400, fill_template(text, {reply.error()}));
    }
    // Covers a reply whose head never reached on_head; its status must pass the same range check.
    if (status == 0) status = reply->status;
    if (status < 200 || status > 299)
        co_return error_reply(400, fill_template(plexa_text::kAssetHttpStatus, {status_line(status)}));
    // The type follows from the path, not from the service's header; the path check leaves only
    // ".glb" and ".png".
    Reply out = bytes_reply(200, path.ends_with(".glb") ? "model/gltf-binary" : "image/png", std::move(body));
    out.header("Cache-Control", "public, max-age=86400");
    co_return out;
}

} // namespace zarn
