// PUT /api/workshops/:id/artifacts/:card_idx: one right-hand card stored as HTML (draft and saved
// alike) with its optional Markdown form. Storing a card is a change to the step that owns it:
// that step loses its confirmation and the later steps are marked for review.
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "workflow/document_reply.hpp"
#include "workflow/guidance_routes.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace {

constexpr std::uint64_t kCardCount = 10;

std::uint64_t owner_step(std::uint64_t card) {
    for (std::uint64_t step = 0; step < kStepCount; ++step)
        for (std::size_t c : step_card_indices(step))
            if (c == card) return step;
    return 0; // every card below kCardCount has an owner
}

// The card written into the document; false when it does not have the shape to take it.
bool store_card(Json& doc, std::uint64_t card, const std::string& html, const std::string* markdown) {
    if (!doc.is_object()) return false;
    Json* artifacts = get_member(doc, "artifacts") ? &doc["artifacts"] : nullptr;
    if (artifacts && !artifacts->is_object()) return false;
    if (!html.empty()) {
        for (std::string_view list : {"drafts", "saved"}) {
            Json* cards = artifacts ? ptr_get_mut(*artifacts, std::string("/") + std::string(list)) : nullptr;
            if (!cards || !cards->is_array() || cards->size() <= card) return false;
        }
    }
    const std::uint64_t owner = owner_step(card);
    Json* step = step_at(doc, owner);
    if (!step) return false;

    if (!html.empty()) {
        (*artifacts)["drafts"][card] = html;
        (*artifacts)["saved"][card] = html;
    }
    if (markdown) {
        Json& all = doc["artifacts"]["canvasMarkdown"];
        if (!all.is_object()) all = Json::object();
        all[std::to_string(card)] = *markdown;
    }
    (*step)["confirmed"] = false;
    mark_later_steps_for_review(doc, owner);
    return true;
}

} // namespace

Awaitable<Reply> handle_save_artifact_card(StatePtr state, PathTextIndex path, JsonBody body) {
    const Json* body_object = body.value.is_object() ? &body.value : nullptr;
    const std::string* html_given = body_object ? as_str(get_member(*body_object, "html")) : nullptr;
    const std::string html = html_given ? *html_given : std::string();
    const std::string* markdown = body_object ? as_str(get_member(*body_object, "canvasMarkdown")) : nullptr;
    const std::uint64_t card = path.index;

    auto save = [&]() -> Reply {
        return with_workshop_lock(*state, path.text, [&]() -> Reply {
            auto loaded = load_workshop_checked(*state, path.text);
            if (!loaded) return error_reply(500, std::move(loaded.error()));
            if (!*loaded) return error_reply_str(404, store_text::kWorkshopNotFoundShort);
            Json& doc = **loaded;
            const bool owned = card < kCardCount;
            if (owned && !store_card(doc, card, html, markdown)) return workshop_shape_error();
            Json reply = Json::object();
            reply["ownerStep"] = owned ? static_cast<std::int64_t>(owner_step(card)) : std::int64_t{-1};
            auto written = save_and_write_reply(*state, doc, std::move(reply));
            if (!written) return error_reply(500, std::move(written.error()));
            return bytes_reply(200, "application/json", std::move(*written));
        });
    };
    co_return co_await run_blocking(save);
}

} // namespace zarn
