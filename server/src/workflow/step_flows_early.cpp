// The turns of steps 01-03: topic edit commands and candidates, the students' interview
// question, the interview guide and its revision, the discovery card, and the students' own
// HMW question with its rewrites.
#include <array>
#include <limits>

#include "util/text.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_builders.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/step_turn.hpp"

namespace zarn::turn {

namespace gt = guidance_text;

namespace {

// Edit commands reach candidates 1 to 3; the students' own topic has the place after them.
constexpr std::size_t kEditableTopics = 3;
constexpr std::size_t kOwnTopicPlace = 3; // the fourth candidate
constexpr float kRevisionTemperature = 0.25f;
constexpr std::int32_t kRevisionTokens = 600;

// A copy that can be passed to a model call while the step itself changes. Absent or null fields
// become an empty object.
Json fields_copy(const Json& step) {
    const Json* fields = get_member(step, "fields");
    return fields && !fields->is_null() ? *fields : Json::object();
}

std::string string_at(const Json& doc, std::string_view pointer) {
    const std::string* s = as_str(ptr_get(doc, pointer));
    return s ? *s : std::string();
}

// guideVersion plus one, or 2 when it holds no integer.
std::int64_t next_guide_version(const Json& step) {
    auto version = as_i64(get_member(step, "guideVersion"));
    // A guide without a number counts as version 1, so its first change makes it 2.
    if (!version) return 2;
    // The largest value stays as it is, because adding one would overflow a signed integer.
    return *version == std::numeric_limits<std::int64_t>::max() ? *version : *version + 1;
}

} // namespace

// Returns a finished reply when the message is a topic command that could be carried out; nullopt
// leaves it to general_path.
std::optional<Json> topic_commands(Turn& t) {
    Json& step = t.step();
    for (std::size_t n = 1; n <= kEditableTopics; ++n) {
        const std::string number = std::to_string(n);
        std::optional<std::string_view> text;
        for (std::string_view pattern : gt::kEditTopicPrefixes) {
            const std::string prefix = fill_template(pattern, {number});
            if (!t.message.starts_with(prefix)) continue;
            std::string_view rest = trim(std::string_view(t.message).substr(prefix.size()));
            // A prefix with no text after it is not an edit, and the next pattern is tried.
            if (rest.empty()) continue;
            text = rest;
            break;
        }
        if (!text) continue;
        auto candidates = step.find("candidates");
        // Topic n is at index n - 1, so editing topic 3 needs at least three candidates. When
        // there are fewer, nothing is written.
        if (candidates != step.end() && candidates->is_array() && candidates->size() > n - 1) {
            (*candidates)[n - 1] = std::string(*text);
            return finish(t, fill_template(gt::kTopicEdited, {number}), false);
        }
        break; // dropped: the own-topic command is tried next
    }
    auto own = after_prefix(t.message, gt::kOwnTopicPrefixes);
    auto candidates = step.find("candidates");
    if (own && !own->empty() && candidates != step.end() && candidates->is_array()) {
        // With three candidates the own topic is appended at index 3, and with two at index 2.
        // Once there are four, the one at index 3 is overwritten, so sending another own topic
        // replaces it and the list does not grow.
        if (candidates->size() <= kOwnTopicPlace) {
            candidates->push_back(std::string(*own));
        } else {
            (*candidates)[kOwnTopicPlace] = std::string(*own);
        }
        return finish(t, std::string(gt::kOwnTopicAdded), false);
    }
    return std::nullopt;
}

// Called by general_path once step 01 has all its required fields. The new list replaces the whole
// old one, edits and own topic included.
Awaitable<std::string> complete_topics(Turn& t) {
    const Json fields = fields_copy(t.step());
    auto topics = co_await generate_topic_candidates(fields, "", t.model, t.port, t.calls);
    // Raised but never lowered, since the model may already have written the reply for this turn
    // even when the topics are built in.
    if (topics.ai_powered) t.ai_powered = true;
    t.step()["candidates"] = topics.topics;
    if (!t.model_reply.empty()) co_return fill_template(gt::kTopicsWithModelReply, {t.model_reply});
    if (topics.ai_powered) co_return std::string(gt::kTopicsByModel);
    co_return std::string(gt::kTopicsBuiltIn);
}

// Stores the question for complete_interview_guide, which reads it back from the step when the
// guide is drafted.
std::optional<Json> student_question_command(Turn& t) {
    auto question = after_prefix(t.message, gt::kStudentQuestionPrefixes);
    if (!question || question->empty()) return std::nullopt;
    t.step()["studentQuestion"] = std::string(*question);
    return finish(t, std::string(gt::kStudentQuestionSaved), false);
}

// True while a draft exists that has not been marked ready; from then on messages go to the
// discovery card instead.
bool routes_to_guide_revision(const Turn& t) {
    const Json* guide = get_member(t.step(), "guideDraft");
    return guide && !guide->is_null() && !is_true(get_member(t.step(), "ready"));
}

bool routes_to_discovery_card(const Turn& t) {
    return is_true(get_member(t.step(), "ready"));
}

// Tries a direct edit of one column first, which needs no model, and otherwise asks the model to
// rework the draft. When neither changes the guide, the reply is the help text and the version
// stays.
Awaitable<Json> revise_interview_guide(Turn& t) {
    Json& step = t.step();
    const std::string_view main_column = gt::kGuideColumns[0];
    const std::string_view follow_up_column = gt::kGuideColumns[1];

    std::optional<std::string_view> column;
    // The prefixes for the main column are tried first, so a message that matched both lists would
    // edit that column.
    auto edit = after_prefix(t.message, gt::kEditMainPrefixes);
    if (edit) {
        column = main_column;
    } else if ((edit = after_prefix(t.message, gt::kEditFollowUpPrefixes))) {
        column = follow_up_column;
    }
    if (column) {
        object_member(step, "guideDraft")[std::string(*column)] = std::string(*edit);
        // Every accepted change raises the version: a fresh draft is 1, and its first edit gives
        // 2.
        const std::int64_t version = next_guide_version(step);
        step["guideVersion"] = version;
        co_return finish(t, fill_template(gt::kGuideColumnEdited, {*column, std::to_string(version)}), false);
    }

    if (t.has_model()) {
        const std::array<std::string_view, 3> keys = {main_column, follow_up_column, "reply"};
        ChatRequest request;
        request.port = t.port;
        request.model = t.model;
        request.system = std::string(facilitator_prompt());
        // The prompt carries both current columns with the message, so the model revises the
        // existing guide and does not start from nothing.
        const std::string current_main = string_at(step, "/guideDraft/" + std::string(main_column));
        const std::string current_follow_up = string_at(step, "/guideDraft/" + std::string(follow_up_column));
        request.user = fill_template(gt::kGuideRevisionPrompt, {current_main, current_follow_up, t.message});
        request.temperature = kRevisionTemperature;
        request.num_predict = kRevisionTokens;
        request.format = string_object_schema(keys);
        auto answer = co_await t.calls.chat_json(request);
        if (answer) {
            // A member that is missing, blank or not a string comes out empty, which below means
            // leaving that column unchanged.
            auto member = [&](std::string_view key) {
                const std::string* s = as_str(get_member(*answer, key));
                return s ? std::string(trim(*s)) : std::string();
            };
            const std::string new_main = member(main_column);
            const std::string new_follow_up = member(follow_up_column);
            const std::string reply = member("reply");
            // An answer with a reply but no column text is not a revision. It is dropped, and the
            // turn ends with the help text.
            if (!new_main.empty() || !new_follow_up.empty()) {
                Json& guide = object_member(step, "guideDraft");
                if (!new_main.empty()) guide[std::string(main_column)] = new_main;
                if (!new_follow_up.empty()) guide[std::string(follow_up_column)] = new_follow_up;
                const std::int64_t next = next_guide_version(step);
                step["guideVersion"] = next;
                const std::string version = std::to_string(next);
                std::string text = reply.empty()
                                       ? fill_template(gt::kGuideRevised, {version})
                                       : fill_template(gt::kGuideRevisedWithReply, {reply, version});
                co_return finish(t, std::move(text), true);
            }
        }
    }
    co_return finish(t, std::string(gt::kGuideRevisionHelp), false);
}

// Collects the discovery fields over one or more turns and tells the caller when all are filled.
// Unlike general_path, it does not merge local pairs into the model's.
Awaitable<Json> discovery_card(Turn& t) {
    const std::span<const std::string_view> names = gt::kDiscoveryFields;
    const Json fields = fields_copy(t.step());
    FieldPairs pairs;
    if (t.has_model() && !is_no_model_message(t.message)) {
        auto answer = co_await compose_step_reply(t.message, gt::kDiscoveryTitle, names, t.model, fields,
                                                  t.port, t.calls);
        if (answer) {
            t.ai_powered = true;
            t.model_reply = std::move(answer->reply);
            pairs = std::move(answer->pairs);
        }
    }
    // The local extraction steps in when there is no model, when the call fails, and when the
    // model's answer holds no pairs. In the last case its reply is still used.
    if (pairs.empty()) pairs = extract_labeled_fields(t.message, names);

    Json& step = t.step();
    for (const auto& [name, value] : pairs) write_step_field(step, name, value);
    // The search stops at the first gap, so the reply asks for one field at a time.
    std::optional<std::string_view> first_empty;
    for (std::string_view name : names) {
        if (read_step_field(step, name).empty()) {
            first_empty = name;
            break;
        }
    }

    std::string reply;
    if (!first_empty) {
        // New values in a complete card need a fresh confirmation. When nothing was written, an
        // earlier confirmation stays valid.
        if (!pairs.empty()) {
            step["confirmed"] = false;
            step["canConfirm"] = true;
            reply = t.model_reply.empty() ? std::string(gt::kDiscoveryReady)
                                          : fill_template(gt::kDiscoveryReadyWithReply, {t.model_reply});
        } else {
            step["canConfirm"] = true;
            reply = t.model_reply.empty() ? std::string(gt::kDiscoveryComplete) : t.model_reply;
        }
    } else {
        reply = t.model_reply.empty() ? fill_template(gt::kDiscoveryMissing, {*first_empty}) : t.model_reply;
    }
    Json out = finish(t, std::move(reply), t.ai_powered);
    // Added after finish, which builds the result object. It is true whenever every field is
    // filled, even if this message added nothing.
    out["generateDiscoveryCard"] = !first_empty.has_value();
    co_return out;
}

// Reached through general_path with a topic chosen and the required fields filled. As run_turn
// sends existing drafts elsewhere, this writes the first one.
Awaitable<std::string> complete_interview_guide(Turn& t) {
    Json& step = t.step();
    const std::string interviewee = read_step_field(step, gt::kRequiredFields1[0]);
    const std::string goal = read_step_field(step, gt::kRequiredFields1[1]);
    const std::string question = string_at(t.doc, "/steps/1/studentQuestion");
    const std::string topic = string_at(t.doc, "/steps/0/chosen");
    auto guide =
        co_await generate_interview_guide(topic, interviewee, goal, question, t.model, t.port, t.calls);
    if (guide.ai_powered) t.ai_powered = true;
    // Fetched again after the await. The version starts at 1, and revise_interview_guide counts on
    // from there.
    Json& s = t.step();
    s["guideDraft"] = std::move(guide.guide);
    s["guideVersion"] = 1;
    if (!t.model_reply.empty())
        co_return fill_template(gt::kGuideDraftedWithReply, {t.model_reply, interviewee});
    co_return fill_template(gt::kGuideDrafted, {interviewee});
}

// Takes the turn when the message holds the students' own question, and stores it with its
// rewrites; nullopt passes the message on to general_path.
Awaitable<std::optional<Json>> own_hmw_question(Turn& t) {
    // Without a chosen persona, stored as text, no message is treated as a question of this kind.
    if (!as_str(get_member(t.step(), "personaChosen"))) co_return std::nullopt;
    std::optional<std::string> draft;
    // A prefix settles the matter: the text after it is the draft, and if that is empty the
    // markers are not consulted. Without a prefix, a message containing a marker is taken whole.
    if (auto explicit_text = after_prefix(t.message, gt::kHmwPrefixes)) {
        draft = std::string(*explicit_text);
    } else if (!is_no_model_message(t.message)) {
        if (mentions_any(t.message, gt::kHmwChineseMarkers, gt::kHmwEnglishMarkers)) draft = t.message;
    }
    if (!draft || draft->empty()) co_return std::nullopt;

    const Json fields = fields_copy(t.step());
    auto rewrites = co_await rewrite_hmw(*draft, "", fields, t.model, t.port, t.calls);
    Json& step = t.step();
    step["hmwOriginal"] = *draft;
    // The old choice belonged to the previous rewrites, so it is cleared when a new set is stored.
    step["hmwChoice"] = nullptr;
    step["hmwRewrites"] = rewrites.rewrites;
    std::string reply(rewrites.ai_powered ? gt::kHmwRewrittenByModel : gt::kHmwRewritten);
    co_return finish(t, std::move(reply), rewrites.ai_powered);
}

// The synthesis itself needs no further model call; the reply in the Turn is wrapped if there is
// one.
std::string complete_synthesis(const Turn& t) {
    if (!t.model_reply.empty()) return fill_template(gt::kStep3DoneWithReply, {t.model_reply});
    return std::string(gt::kStep3Done);
}

} // namespace zarn::turn
