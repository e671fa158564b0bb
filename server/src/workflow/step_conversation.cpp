/*
 * Carries one message through its step's flow and ends in a reply object or an error.
 * process_step_message builds a Turn, and run_turn offers it first to the step's own commands,
 * then to step 02's guide and card routes; general_path takes what is left, and step 04 goes to
 * ideation_turn as a whole. The flows share the model's reply, the field pairs and the aiPowered
 * flag through the Turn, and a ShapeError thrown on the way becomes the 500 result.
 */
#include "workflow/step_conversation.hpp"

#include <algorithm>

#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/step_turn.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace turn {

bool Turn::has_model() const {
    return !is_blank(model);
}

// Looks the step up on every call, so a flow can ask again after a co_await instead of keeping a
// reference. A missing step throws, which ends the turn.
Json& Turn::step() const {
    Json* s = step_at(doc, index);
    if (!s) throw ShapeError();
    return *s;
}

// An absent or null member becomes an empty object inside the parent; any other type throws, so
// existing data is not overwritten.
Json& object_member(Json& parent, std::string_view key) {
    if (!parent.is_object()) throw ShapeError();
    Json& member = parent[std::string(key)];
    if (member.is_null()) member = Json::object();
    if (!member.is_object()) throw ShapeError();
    return member;
}

// Strict on purpose of type: 1, "true" and a missing member all count as false.
bool is_true(const Json* value) {
    return value && value->is_boolean() && value->get<bool>();
}

// Compares the whole message, so a listed text with anything added to it does not match.
bool is_no_model_message(std::string_view message) {
    return std::find(gt::kNoModelMessages.begin(), gt::kNoModelMessages.end(), message) !=
           gt::kNoModelMessages.end();
}

// Chinese markers are sought in the message as written and English ones in a copy in lower case,
// so an English marker must itself be lower case to be found.
bool mentions_any(std::string_view message, std::span<const std::string_view> chinese,
                  std::span<const std::string_view> english) {
    auto found_in = [](std::string_view text) {
        return [text](std::string_view marker) { return text.find(marker) != std::string_view::npos; };
    };
    const std::string lower = to_lower_ascii(message);
    return std::ranges::any_of(chinese, found_in(message)) || std::ranges::any_of(english, found_in(lower));
}

// Records the message and its reply as a note in the step, then builds the result. The note comes
// first because the reply is moved into the result afterwards.
Json finish(Turn& t, std::string reply, bool ai_powered) {
    append_step_note(t.step(), t.message, reply, ai_powered);
    Json out = Json::object();
    out["reply"] = std::move(reply);
    out["aiPowered"] = ai_powered;
    return out;
}

} // namespace turn

namespace {

using turn::Turn;

// The list must not be empty, because its first name is used as the suggestion for what to fill
// next. A reply from the model takes precedence over the step's own wording.
std::string missing_reply(const Turn& t, const std::vector<std::string_view>& missing) {
    const std::string list = join_field_names(missing);
    if (!t.model_reply.empty()) return fill_template(gt::kMissingWithModel, {t.model_reply, list});
    if (t.index == 0) return fill_template(gt::kMissingStep1, {list, missing.front()});
    if (t.index == 1) return fill_template(gt::kMissingStep2, {list, missing.front()});
    return fill_template(gt::kMissingOther, {list, missing.front()});
}

// Model pairs first, then the local extraction's pairs for names the model did not give.
void merge_local_pairs(FieldPairs& pairs, const FieldPairs& local) {
    for (const auto& pair : local) {
        // The search covers pairs added by this loop too, so when the local extraction gives one
        // name twice, its first value is kept.
        bool known =
            std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == pair.first; });
        if (!known) pairs.push_back(pair);
    }
}

// Steps 01, 02, 03, 05 and 06 once no flow has taken the turn.
Awaitable<Json> general_path(Turn& t) {
    const std::string_view title = step_title(t.index);
    const auto names = step_required_fields(t.index);
    Json& step = t.step();

    Json fields_copy = Json::object();
    // The model gets a copy, so the extra __lang entry added below does not end up among the
    // step's stored fields.
    if (const Json* fields = get_member(step, "fields"); fields && !fields->is_null()) fields_copy = *fields;
    if (const std::string* lang = as_str(ptr_get(t.doc, "/engine/lang")); lang && fields_copy.is_object())
        fields_copy["__lang"] = *lang;

    // Extracted even when a model will be asked, since these pairs fill the gaps in its answer and
    // replace it when it fails.
    FieldPairs local = extract_labeled_fields(t.message, names);
    if (!t.has_model() || turn::is_no_model_message(t.message)) {
        t.pairs = std::move(local);
    } else {
        auto answer =
            co_await compose_step_reply(t.message, title, names, t.model, fields_copy, t.port, t.calls);
        if (answer) {
            t.ai_powered = true;
            t.model_reply = std::move(answer->reply);
            t.pairs = std::move(answer->pairs);
            merge_local_pairs(t.pairs, local);
        } else {
            t.pairs = std::move(local);
        }
    }

    for (const auto& [name, value] : t.pairs) write_step_field(step, name, value);
    // Checked after the write, so fields filled in earlier turns count as well as those in this
    // message.
    std::vector<std::string_view> missing;
    for (std::string_view name : names) {
        if (read_step_field(step, name).empty()) missing.push_back(name);
    }

    const std::string* chosen = as_str(ptr_get(t.doc, "/steps/0/chosen"));
    std::string reply;
    // Step 02 cannot go on without a topic from step 01, but the values in this message have been
    // stored already and are not lost.
    if (t.index == 1 && (!chosen || chosen->empty())) {
        reply = std::string(gt::kChooseTopicFirst);
    } else if (!missing.empty()) {
        reply = missing_reply(t, missing);
    } else if (t.index == 0) {
        reply = co_await turn::complete_topics(t);
    } else if (t.index == 1) {
        reply = co_await turn::complete_interview_guide(t);
    } else {
        // A message that gave no field values leaves an existing confirmation alone. One that did
        // withdraws it, and if the step was confirmed before the turn, the later steps are marked
        // for review.
        if (!t.pairs.empty()) {
            if (t.confirmed_before) mark_later_steps_for_review(t.doc, t.index);
            Json& s = t.step();
            // Step 06 keeps its ready flag; the others that reach this branch, 03 and 05, lose it.
            if (t.index != 5) s["ready"] = false;
            s["confirmed"] = false;
        }
        t.step()["canConfirm"] = true;
        if (t.index == 2) {
            reply = turn::complete_synthesis(t);
        } else if (t.index == 4) {
            reply = turn::complete_prototype(t);
        } else {
            reply = co_await turn::complete_test(t);
        }
    }
    co_return turn::finish(t, std::move(reply), t.ai_powered);
}

Awaitable<TurnResult> run_turn(Turn& t) {
    // Refused before anything in the document is touched.
    if (t.message.empty()) co_return std::unexpected(TurnError{400, std::string(gt::kEmptyMessage)});
    if (t.index == 3) {
        auto result = co_await turn::ideation_turn(t);
        if (!result) co_return std::unexpected(TurnError{400, std::move(result.error())});
        co_return std::move(*result);
    }
    if (t.index >= kStepCount) co_return std::unexpected(TurnError{400, std::string(gt::kNoSuchStep)});

    // Runs before the step is read, so the checks below see the fields after the carry-over.
    carry_over_step_fields(t.doc, t.index);
    Json& step = t.step();
    // Remembered now because the flows may clear the flag before they need to know what it was.
    t.confirmed_before = turn::is_true(get_member(step, "confirmed"));

    // Commands apply to an unconfirmed step. In a confirmed step 01, a message worded as a topic
    // edit goes to general_path like any other.
    if (!t.confirmed_before) {
        if (t.index == 0) {
            if (auto done = turn::topic_commands(t)) co_return std::move(*done);
        } else if (t.index == 1) {
            if (!turn::is_true(get_member(step, "ready"))) {
                if (auto done = turn::student_question_command(t)) co_return std::move(*done);
            }
        } else if (t.index == 2) {
            auto done = co_await turn::own_hmw_question(t);
            if (done) co_return std::move(*done);
        } else if (t.index == 5) {
            // Does not end the turn: the message goes on to general_path.
            turn::feedback_flag(t);
        }
    }
    // The two routes exclude each other, as the first needs ready not to be true and the second
    // needs it to be true. With no draft and ready not set, step 02 goes on to general_path.
    if (t.index == 1) {
        if (turn::routes_to_guide_revision(t)) co_return co_await turn::revise_interview_guide(t);
        if (turn::routes_to_discovery_card(t)) co_return co_await turn::discovery_card(t);
    }
    co_return co_await general_path(t);
}

} // namespace

Awaitable<TurnResult> process_step_message(Json& doc, std::uint64_t step, std::string_view message,
                                           std::string_view model, std::uint16_t port, LlmCalls& calls) {
    // The Turn lives in this coroutine's frame, so the flows may refer to it throughout. The
    // document and the calls object belong to the caller and must outlive the await.
    Turn t{doc, step, std::string(trim(message)), std::string(model), port, calls};
    try {
        // Awaited inside the try block, so that exceptions from the flow are caught here. Both
        // handlers fall through to the 500 below, and by then the document may be partly changed.
        co_return co_await run_turn(t);
    } catch (const turn::ShapeError&) {
    } catch (const nlohmann::json::exception&) {
    }
    co_return std::unexpected(TurnError{500, std::string(kWorkshopShapeError)});
}

} // namespace zarn
