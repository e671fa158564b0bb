/*
 * Fills the three idea cards of step 04 from photos, typed texts and the workshop's discussion. A
 * vision model first turns the photos into text, a chat model then writes six texts per card from
 * that material, and fixed fallbacks fill what it leaves empty. apply_top3 may run again on a
 * fresh load of the document, so the runs share one KeptVision object: it keeps the answers
 * already given and, once closed, sends no further picture.
 */
#include <map>

#include "ollama/chat_client.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/ideation_jobs.hpp"
#include "workflow/job_commit.hpp"
#include "workflow/job_records.hpp"
#include "workflow/step_context.hpp"
#include "workflow/step_model.hpp"
#include "workflow/turn_commit.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace {

constexpr std::size_t kCards = 3;
constexpr std::size_t kPoolTexts = 16;
constexpr std::int32_t kCombinedTokens = 520;
constexpr std::int32_t kCardPhotoTokens = 260;
constexpr std::int32_t kCardTokens = 1600;
constexpr float kCardTemperature = 0.45f;

// The six keys every card gets, in the order they are written.
constexpr std::array<std::string_view, 6> kComposedKeys = {"title",         "source", "description",
                                                           "usageScenario", "hmwFit", "validationGoal"};

// The photos are read while the first load's content is at hand; a run on a fresh load gets the
// same answers for the same pictures and reads nothing new (a picture not read counts as a failed
// request).
class KeptVision {
  public:
    KeptVision(std::string model, std::uint16_t port) : model_(std::move(model)), port_(port) {}

    Awaitable<std::string> read(std::string_view system, std::string_view user, const std::string& image,
                                std::int32_t tokens) {
        // Both prompts and the complete image data form the key. Model and port are left out
        // because they are fixed for the object's lifetime.
        std::string key = std::string(system) + '\n' + std::string(user) + '\n' + image;
        if (auto kept = kept_.find(key); kept != kept_.end()) co_return kept->second;
        if (!live_) co_return std::string();
        auto answer = co_await vision_chat_single(port_, model_, system, user, image, tokens);
        std::string text = answer ? std::move(*answer) : std::string();
        // A failed request is kept as an empty text too, so a later run doesn't ask again and
        // works from the same material.
        kept_.emplace(std::move(key), text);
        co_return text;
    }
    void close() { live_ = false; }

  private:
    std::string model_;
    std::uint16_t port_;
    bool live_ = true;
    std::map<std::string, std::string> kept_;
};

std::string text_of(const Json* value) {
    const std::string* s = as_str(value);
    return s ? *s : std::string();
}

} // namespace

Json blank_top3_cards() {
    Json cards = Json::array();
    for (std::size_t n = 1; n <= kCards; ++n) {
        Json card = Json::object();
        // Ids and ranks count from 1, while positions in the list count from 0.
        card["id"] = std::string(gt::kTop3IdPrefix) + std::to_string(n);
        card["rank"] = n;
        for (std::string_view k : {"photoDataUrl", "photoName", "rawInput"}) card[std::string(k)] = "";
        for (std::string_view k : kComposedKeys) card[std::string(k)] = "";
        cards.push_back(std::move(card));
    }
    return cards;
}

namespace {

// Step 04 with three cards to write (a null step or card becomes an object); nothing when the
// document has another shape.
Json* cards_step(Json& doc) {
    Json* steps = doc.is_object() ? ptr_get_mut(doc, "/steps") : nullptr;
    if (!steps || !steps->is_array() || steps->size() <= kIdeationStep) return nullptr;
    Json& step = (*steps)[kIdeationStep];
    if (!step.is_object() && !step.is_null()) return nullptr;
    if (step.is_null()) step = Json::object();
    Json& cards = step["top3Cards"];
    // A list of one or two cards is not filled up but replaced by three blank ones. A missing key
    // takes the same path, since operator[] has just created it as null. A longer list stays, and
    // only its first three cards are worked on.
    if (!cards.is_array() || cards.size() < kCards) cards = blank_top3_cards();
    for (std::size_t i = 0; i < kCards; ++i) {
        if (!cards[i].is_object() && !cards[i].is_null()) return nullptr;
        if (cards[i].is_null()) cards[i] = Json::object();
    }
    return &step;
}

// Joins the first kPoolTexts texts among the sketches. Entries that are no text are passed over
// without using up the limit, so 2 nulls followed by 20 texts still give 16.
std::string idea_pool(const Json& doc) {
    std::string out;
    std::size_t taken = 0;
    const Json* pool = ptr_get(doc, "/steps/3/ideas/sketches");
    if (!pool || !pool->is_array()) return out;
    for (const Json& idea : *pool) {
        if (taken == kPoolTexts) break;
        const std::string* s = as_str(idea);
        if (!s) continue;
        if (taken++ > 0) out += gt::kIdeaPoolJoiner;
        out += *s;
    }
    return out;
}

std::string discussion_block(const Json& doc) {
    const Json* logs = ptr_get(doc, "/steps/3/activityLogs");
    if (!logs || !logs->is_array() || logs->empty()) return {};
    std::string lines;
    std::size_t k = 0;
    for (const Json& log : *logs) {
        const std::string* title = as_str(get_member(log, "title"));
        if (k > 0) lines += gt::kRoundBlockJoiner;
        // k is raised inside the call, after the joiner test, so the first round is numbered 1 and
        // has no joiner before it. A log without a title gets the fixed one.
        lines += fill_template(gt::kRoundBlockLine,
                               {std::to_string(++k), title ? *title : std::string(gt::kBrainstormTitle),
                                text_of(get_member(log, "summary"))});
    }
    return fill_template(gt::kRoundBlock, {lines});
}

Json cards_schema() {
    Json card = string_object_schema(kComposedKeys);
    Json answer = Json::object();
    answer["type"] = "object";
    answer["required"] = Json::array({"cards"});
    answer["additionalProperties"] = false;
    answer["properties"] = Json{{"cards", Json{{"type", "array"}, {"items", std::move(card)}}}};
    return answer;
}

// Accepts null, so a card the model didn't deliver reads like one whose texts are empty.
std::string trimmed_member(const Json* card, std::string_view key) {
    const std::string* s = card && card->is_object() ? as_str(get_member(*card, key)) : nullptr;
    return s ? std::string(trim(*s)) : std::string();
}

// Refers to the job and the kept answers, both owned by run_top3_photo_job, and must not outlive
// that coroutine.
struct Top3Change {
    const Top3Job& job;
    KeptVision& vision;
};

Awaitable<TurnResult> apply_top3(Json& doc, const Top3Change& c, LlmCalls& calls) {
    const Top3Job& job = c.job;
    const bool model_set = !is_blank(job.model);
    // Comes first because it makes sure that the step and three card objects exist; the lookups
    // below dereference step_at without a check.
    Json* step = cards_step(doc);
    if (!step) co_return std::unexpected(TurnError{500, std::string(kWorkshopShapeError)});

    std::vector<std::string> material;
    const std::string combined = text_of(ptr_get(doc, "/steps/3/top3CombinedPhoto/dataUrl"));
    // Without a model no picture is sent, and the cards are made from typed texts and fallbacks
    // alone.
    if (!combined.empty() && model_set) {
        const std::string answer = co_await c.vision.read(gt::kTop3CombinedSystem, gt::kTop3CombinedPrompt,
                                                          combined, kCombinedTokens);
        if (!is_blank(answer)) material.push_back(fill_template(gt::kTop3CombinedLine, {answer}));
    }
    for (std::size_t i = 0; i < kCards; ++i) {
        // The card is looked up anew in each round and once more after the await, so no reference
        // into the document is held across a suspension.
        Json& card = (*step_at(doc, kIdeationStep))["top3Cards"][i];
        // An empty text in the job leaves the stored rawInput as it is.
        if (i < job.card_texts.size() && !job.card_texts[i].empty()) card["rawInput"] = job.card_texts[i];
        const std::string photo = text_of(get_member(card, "photoDataUrl"));
        std::string photo_text;
        // A card photo equal to the combined one has already been read above and is not sent a
        // second time.
        if (!photo.empty() && photo != combined && model_set)
            photo_text =
                co_await c.vision.read(gt::kTop3CardSystem, gt::kTop3CardPrompt, photo, kCardPhotoTokens);
        const Json& read_again = (*step_at(doc, kIdeationStep))["top3Cards"][i];
        const std::string raw = text_of(get_member(read_again, "rawInput"));
        // A card with neither typed text nor photo text is left out, and the others keep their own
        // numbers: with card 2 empty, the lines are filled with 1 and 3.
        if (!raw.empty() || !photo_text.empty())
            material.push_back(fill_template(gt::kTop3CardLine, {std::to_string(i + 1), raw, photo_text}));
    }
    // The first run that gets this far closes the reading, even if it had no photos; closing again
    // in a later run changes nothing.
    c.vision.close();

    const std::string hmw = text_of(ptr_get(doc, "/steps/2/hmwChoice"));
    const std::string title = text_of(get_member(doc, "title"));
    const std::string context = build_step_context(doc, kIdeationStep, "");
    std::string recognised;
    for (const std::string& line : material) {
        if (!recognised.empty()) recognised += '\n';
        recognised += line;
    }

    // Stays unset when there is no model, the call fails or "cards" is not a list. An empty list
    // still counts as an answer, and the note at the end is then marked as for a full one.
    std::optional<Json> llm_cards;
    if (model_set) {
        const ChatRequest request{
            .port = job.port,
            .model = job.model,
            .system = std::string(facilitator_prompt()),
            .user = fill_template(gt::kTop3Prompt,
                                  {title, hmw, discussion_block(doc), recognised, idea_pool(doc), context}),
            .temperature = kCardTemperature,
            .num_predict = kCardTokens,
            .format = cards_schema(),
        };
        auto answer = co_await calls.chat_json(request);
        if (answer && answer->is_object())
            if (const Json* cards = get_member(*answer, "cards"); cards && cards->is_array())
                llm_cards = *cards;
    }

    // Fetched again after the awaits instead of relying on the pointer taken at the start.
    step = step_at(doc, kIdeationStep);
    for (std::size_t i = 0; i < kCards; ++i) {
        Json& card = (*step)["top3Cards"][i];
        // The model may give fewer than three cards; llm is then null for the rest and their texts
        // come from the fallbacks.
        const Json* llm = llm_cards && i < llm_cards->size() ? &(*llm_cards)[i] : nullptr;
        const std::string raw(trim(text_of(get_member(card, "rawInput"))));
        const std::string n = std::to_string(i + 1);
        // One row per key in the order of kComposedKeys, matched by position, so a change to that
        // list has to be made here as well.
        const std::array<std::vector<std::string>, 6> fallbacks = {{
            {raw, fill_template(gt::kTop3Title, {n})},
            {std::string(gt::kTop3Source)},
            {raw, std::string(gt::kTop3Description)},
            {std::string(gt::kTop3Usage)},
            {fill_template(gt::kTop3HmwFit, {hmw})},
            {std::string(gt::kTop3Validation)},
        }};
        // The first non-empty text wins: the model's, then the row's candidates in order. With
        // nothing from the model and "Bus app" as rawInput, title and description both become "Bus
        // app"; with a blank rawInput the title is built from the card number.
        for (std::size_t k = 0; k < kComposedKeys.size(); ++k) {
            std::string value = trimmed_member(llm, kComposedKeys[k]);
            for (const std::string& candidate : fallbacks[k]) {
                if (!value.empty()) break;
                value = candidate;
            }
            card[std::string(kComposedKeys[k])] = std::move(value);
        }
    }
    append_step_note(*step, gt::kTop3NoteValue, gt::kTop3NoteReply, llm_cards.has_value());
    co_return Json::object();
}

} // namespace

Awaitable<void> run_top3_photo_job(StatePtr state, Top3Job job) {
    // Lives outside the applier so that its answers last from one run to the next. The applier
    // reaches it and job through change, and all three stay in this coroutine's frame until
    // commit_job_turn has finished.
    KeptVision vision(job.model, job.port);
    const Top3Change change{job, vision};
    const TurnApplier apply = [&change](Json& doc, LlmCalls& calls) {
        return apply_top3(doc, change, calls);
    };
    std::optional<StampedWorkshop> fresh_load;
    co_await commit_job_turn(*state, job.workshop_id, job.job_id, store_text::kWorkshopNotFoundThis,
                             std::move(fresh_load), apply);
}

} // namespace zarn
