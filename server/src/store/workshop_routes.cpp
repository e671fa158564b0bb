#include "store/workshop_routes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <system_error>

#include "store/atomic_file.hpp"
#include "store/covers.hpp"
#include "store/doc_json.hpp"
#include "store/new_workshop.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_list.hpp"
#include "store/workshop_store.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// Documents are large; write replies with the store's fast writer (same bytes as json_reply).
Reply document_reply(const Json& value) {
    return bytes_reply(200, "application/json", write_document_compact(value));
}

// {"<key>": document, "workshops": the list}, written straight from the list's texts. Both
// keys ("active" or "workshop", then "workshops") are already in byte order.
Reply document_and_list_reply(std::string_view key, std::string_view doc_text, const SummaryTexts& list) {
    std::string body = "{\"";
    body += key;
    body += "\":";
    body += doc_text;
    body += ",\"workshops\":";
    body += list_json_text(list);
    body += '}';
    return bytes_reply(200, "application/json", std::move(body));
}

// {"workshop": the document, "workshops": the list after its save}, the list as the last scan
// keeps it (with thousands of workshops it is megabytes).
Reply saved_and_list_reply(AppState& state, const Json& doc) {
    const std::string before = "{\"workshop\":" + write_document_compact(doc) + ",\"workshops\":";
    return bytes_reply(200, "application/json", wrap_workshop_list(state, before, "}"));
}

// A cover upload worth decoding: at least 10 bytes, beginning "data:image".
bool is_cover_upload(std::string_view trimmed) {
    return trimmed.size() >= 10 && trimmed.starts_with("data:image");
}

// Saves the document and answers {"workshop": it, "workshops": the list after the save}.
Reply save_and_reply(AppState& state, Json& doc) {
    if (auto saved = save_workshop(state, doc); !saved) return error_reply(500, saved.error());
    return saved_and_list_reply(state, doc);
}

Reply create_workshop(AppState& state, const Json& body) {
    std::string team = trimmed_member_text(body, "teamName");
    std::string members = trimmed_member_text(body, "members");
    std::string title = trimmed_member_text(body, "title");
    if (title.empty() && !team.empty()) {
        title = fill_template(store_text::kTeamTitleTemplate, {team});
    } else if (title.empty()) {
        title = fill_template(store_text::kRoundTitleTemplate,
                              {std::to_string(list_workshop_texts(state).size() + 1)});
    }
    Json doc = new_workshop(title, team, members);
    if (const Json* tags = get_member(body, "tags"); tags && tags->is_array())
        doc["tags"] = normalize_tags(*tags);
    if (auto port = as_u64(ptr_get(body, "/engine/port"))) doc["engine"]["port"] = *port;
    if (const std::string* model = as_str(ptr_get(body, "/engine/model"))) doc["engine"]["model"] = *model;
    if (const std::string* cover = as_str(get_member(body, "coverImage"))) {
        std::string_view image = trim(*cover);
        if (is_cover_upload(image)) {
            auto version = save_cover(state, doc["id"].get_ref<const std::string&>(), image);
            if (!version) return error_reply(400, version.error());
            doc["coverVersion"] = *version;
        }
    }
    return save_and_reply(state, doc);
}

// A stored document that could not be read for lack of descriptors or memory: a server error,
// never "no such workshop".
Reply load_failed(const std::string& error) {
    return error_reply(500, error);
}

// The change of one workshop, made under its lock: either the saved document or the reply that
// ends the request. The list is built after the lock is released.
struct Change {
    std::optional<Json> saved;
    Reply failure;
};

Change update_under_lock(AppState& state, const std::string& id, const Json& body) {
    auto loaded = load_workshop_checked(state, id);
    if (!loaded) return {std::nullopt, load_failed(loaded.error())};
    if (!*loaded) return {std::nullopt, error_reply_str(404, store_text::kWorkshopNotFound)};
    Json& doc = **loaded;

    // What the body asks for, decided first: a stored document of the wrong shape is refused
    // before anything (a cover file included) changes.
    const std::string* title = as_str(get_member(body, "title"));
    bool set_title = title && !is_blank(*title);
    const std::string* team = as_str(get_member(body, "teamName"));
    const std::string* members = as_str(get_member(body, "members"));
    const Json* tags = get_member(body, "tags");
    if (tags && !tags->is_array()) tags = nullptr;
    const std::string* cover_text = as_str(get_member(body, "coverImage"));
    std::string_view cover = cover_text ? trim(*cover_text) : std::string_view();
    bool remove_cover = cover_text && cover.empty();
    bool upload_cover = cover_text && is_cover_upload(cover);
    auto port = as_u64(ptr_get(body, "/engine/port"));
    const std::string* model = as_str(ptr_get(body, "/engine/model"));

    bool changes_meta = set_title || team || members || tags || remove_cover || upload_cover;
    bool changes_engine = port || model;
    if (changes_meta || changes_engine) {
        if (doc.is_null()) doc = Json::object();
        if (!doc.is_object()) return {std::nullopt, workshop_shape_error()};
        const Json* engine = get_member(doc, "engine");
        if (changes_engine && engine && !engine->is_object() && !engine->is_null())
            return {std::nullopt, workshop_shape_error()};
    }

    if (set_title) doc["title"] = std::string(trim(*title));
    if (team) doc["teamName"] = std::string(trim(*team));
    if (members) doc["members"] = std::string(trim(*members));
    if (tags) doc["tags"] = normalize_tags(*tags);
    // Cover files change only once the document that names the change is saved: a failed save
    // keeps the earlier picture, which the stored document still refers to.
    std::optional<StagedCover> new_cover;
    if (remove_cover) {
        doc["coverVersion"] = "";
    } else if (upload_cover) {
        auto staged = stage_cover(state, id, cover);
        if (!staged) return {std::nullopt, error_reply(400, staged.error())};
        doc["coverVersion"] = staged->version;
        new_cover = std::move(*staged);
    }
    if (port) doc["engine"]["port"] = *port;
    if (model) doc["engine"]["model"] = *model;

    if (auto saved = save_workshop(state, doc); !saved) return {std::nullopt, error_reply(500, saved.error())};
    if (remove_cover) delete_covers(state, id);
    if (new_cover) {
        if (auto placed = publish_cover(state, id, *new_cover); !placed)
            return {std::nullopt, error_reply(500, placed.error())};
    }
    return {std::move(doc), Reply()};
}

Reply update_workshop(AppState& state, const std::string& id, const Json& body) {
    Change change = with_workshop_lock(state, id, [&] { return update_under_lock(state, id, body); });
    if (!change.saved) return std::move(change.failure);
    return saved_and_list_reply(state, *change.saved);
}

// {"active": the default workshop, "workshops": the list}; the default is taken first, since it
// may create the first workshop.
Reply list_reply(AppState& state) {
    auto both = default_workshop_and_list(state);
    if (!both) return error_reply(500, both.error());
    return document_and_list_reply("active", write_document_compact(both->active), both->workshops);
}

// GET /api/workshops, the route a classroom of clients polls: an unchanged newest workshop is
// not read and written again for every poll.
Reply polled_list_reply(AppState& state) {
    auto both = default_workshop_text_and_list(state);
    if (!both) return error_reply(500, both.error());
    return document_and_list_reply("active", *both->active, both->workshops);
}

void delete_under_lock(AppState& state, const std::string& id) {
    auto path = workshop_path(state, id);
    if (!path) return;
    // Only a workshop is removed: its document, and its own folder when it had a document.
    bool had_document = false;
    struct stat st {};
    if (::lstat(path->c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        had_document = ::unlink(path->c_str()) == 0 && S_ISREG(st.st_mode);
    {
        std::lock_guard lock(state.list_cache.mutex);
        state.list_cache.entries.erase(*path);
    }
    // The workshop's own folder has its name: a copy's folder is never its original's, and no
    // workshop's folder is another's document or one the server keeps (the web bundle's).
    if (!had_document) return;
    std::error_code ec;
    const fs::path folder = workshop_folder(state, id).value();
    if (fs::symlink_status(folder, ec).type() == fs::file_type::directory) fs::remove_all(folder, ec);
}

Reply delete_workshop(AppState& state, const std::string& id) {
    with_workshop_lock(state, id, [&] { delete_under_lock(state, id); });
    return list_reply(state);
}

Reply get_workshop(AppState& state, const std::string& id) {
    auto doc = load_workshop_checked(state, id);
    if (!doc) return load_failed(doc.error());
    if (!*doc) return error_reply_str(404, store_text::kWorkshopNotFound);
    Json reply = Json::object();
    reply["workshop"] = std::move(**doc);
    return document_reply(reply);
}

Reply get_cover(AppState& state, const std::string& id) {
    auto cover = find_cover(state, id);
    if (!cover) return error_reply_str(404, store_text::kNoCover);
    // Read without following a link put in its place since it was found.
    auto bytes = read_regular_file(cover->path);
    if (!bytes) return error_reply(500, bytes.error());
    if (!*bytes) return error_reply_str(404, store_text::kNoCover);
    Reply reply = bytes_reply(200, cover->mime, std::move(**bytes));
    reply.header("Cache-Control", "public, max-age=31536000, immutable");
    return reply;
}

} // namespace

Json normalize_tags(const Json& elements) {
    Json tags = Json::array();
    if (!elements.is_array()) return tags;
    for (const Json& element : elements) {
        if (tags.size() == 8) break;
        const std::string* text = as_str(element);
        if (!text) continue;
        std::string_view tag = trim(*text);
        while (tag.starts_with('#')) tag.remove_prefix(1);
        tag = take_chars(tag, 16);
        if (tag.empty()) continue;
        bool seen = false;
        for (const Json& t : tags) seen = seen || t.get_ref<const std::string&>() == tag;
        if (!seen) tags.push_back(std::string(tag));
    }
    return tags;
}

Awaitable<Reply> handle_list_workshops(StatePtr state) {
    Reply reply = co_await run_blocking([&] { return polled_list_reply(*state); });
    co_return reply;
}

Awaitable<Reply> handle_create_workshop(StatePtr state, JsonBody body) {
    Reply reply = co_await run_blocking([&] { return create_workshop(*state, body.value); });
    co_return reply;
}

Awaitable<Reply> handle_get_cover(StatePtr state, PathText id) {
    Reply reply = co_await run_blocking([&] { return get_cover(*state, id.value); });
    co_return reply;
}

Awaitable<Reply> handle_get_workshop(StatePtr state, PathText id) {
    Reply reply = co_await run_blocking([&] { return get_workshop(*state, id.value); });
    co_return reply;
}

Awaitable<Reply> handle_update_workshop(StatePtr state, PathText id, JsonBody body) {
    Reply reply = co_await run_blocking([&] { return update_workshop(*state, id.value, body.value); });
    co_return reply;
}

Awaitable<Reply> handle_delete_workshop(StatePtr state, PathText id) {
    Reply reply = co_await run_blocking([&] { return delete_workshop(*state, id.value); });
    co_return reply;
}

} // namespace zarn
