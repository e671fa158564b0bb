#include "workflow/document_reply.hpp"

#include <algorithm>
#include <future>
#include <vector>

#include "store/doc_json.hpp"
#include "store/workshop_store.hpp"
#include "util/uuid.hpp"

namespace zarn {

std::expected<std::string, std::string> save_and_write_reply(const AppState& state, Json& doc, Json reply,
                                                             bool snapshot) {
    // The steps are found before the save starts: while it runs, the writers touch nothing but
    // their own step (the save itself only sets the top-level "updatedAt").
    const Json* steps = nullptr;
    if (doc.is_object()) {
        if (auto it = doc.find("steps"); it != doc.end() && it->is_array()) steps = &*it;
    }
    std::vector<std::string> texts(steps ? steps->size() : 0);
    std::vector<std::future<void>> writers;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        writers.push_back(std::async(std::launch::async,
                                     [&texts, steps, k] { texts[k] = write_document_compact((*steps)[k]); }));
    }
    auto saved = save_workshop(state, doc);
    for (auto& w : writers) w.get();
    if (!saved) return std::unexpected(saved.error());
    // The snapshot is copied from the saved file while the reply is put together (it needs only
    // the id and the report of the document, which the reply takes apart).
    std::future<void> exported;
    if (snapshot) {
        Json meta = Json::object();
        meta["id"] = doc["id"];
        if (const Json* markdown = ptr_get(doc, "/report/markdown")) meta["report"]["markdown"] = *markdown;
        exported = std::async(std::launch::async, [&state, meta = std::move(meta)] {
            export_saved_workshop_snapshot(state, meta);
        });
    }

    // Still under the caller's lock when the copy ends: the future is waited for before returning.
    auto finished = [&](std::string text) {
        if (exported.valid()) exported.get();
        return text;
    };
    if (!steps || !reply.is_object()) {
        if (reply.is_object()) reply["workshop"] = std::move(doc);
        return finished(write_document_compact(reply));
    }
    // The reply with a marker in place of the steps, then the steps' texts spliced in.
    std::string marker = "\x01";
    marker += uuid_v4_simple(); // appended: GCC 12 warns falsely (-Wrestrict) on `"..." + string`
    Json shell = Json::object();
    for (auto& [key, value] : doc.items()) shell[key] = key == "steps" ? Json(marker) : std::move(value);
    reply["workshop"] = std::move(shell);
    const std::string outer = write_document_compact(reply);
    const std::string quoted = dump_json(Json(marker));
    const std::size_t at = outer.find(quoted);

    std::size_t total = outer.size() - quoted.size() + 2 + (texts.empty() ? 0 : texts.size() - 1);
    for (const auto& t : texts) total += t.size();
    // The big pieces are copied into place on threads of their own too: filling fresh pages of
    // tens of megabytes on one thread costs as much as writing them did.
    std::string out;
    out.resize_and_overwrite(total, [&](char* buffer, std::size_t) {
        char* p = buffer;
        p = std::copy_n(outer.data(), at, p);
        *p++ = '[';
        std::vector<std::future<void>> copies;
        for (std::size_t k = 0; k < texts.size(); ++k) {
            if (k > 0) *p++ = ',';
            copies.push_back(std::async(std::launch::async,
                                        [&texts, k, p] { std::copy(texts[k].begin(), texts[k].end(), p); }));
            p += texts[k].size();
        }
        *p++ = ']';
        p = std::copy(outer.begin() + static_cast<std::ptrdiff_t>(at + quoted.size()), outer.end(), p);
        for (auto& c : copies) c.get();
        return static_cast<std::size_t>(p - buffer);
    });
    return finished(std::move(out));
}

} // namespace zarn
