/*
 * Collects the texts for one persona card, builds the card from them by fixed rules, and then lets
 * a model's answer replace it piece by piece. Data flows from the workshop document and the
 * candidate into `PersonaInputs`, which feeds both the local card and the prompt. The local card
 * must exist before the model is asked, because it is the result on every early exit and the
 * source of replacements while the answer is checked. Within a card, one set of used phrases is
 * carried from board to board, so the order in which boards are filled decides which of them keeps
 * a shared phrase.
 */
#include "workflow/persona_cards.hpp"

#include <array>

#include "util/text.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/persona_text.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace {

constexpr float kTemperature = 0.35f;
constexpr std::int32_t kTokens = 1400;
// Splits the key table: entries 0 to 8 are single texts and the boards start at entry 9, so the
// table's order must agree with `Key` and with `kDefaultTraits`.
constexpr std::size_t kTextKeys = 9;
constexpr std::size_t kBoardCount = 6;
constexpr std::size_t kBoardSize = 6;
// Stays under the 18 characters that `merge_trait_list` accepts. An uncut role of 30 characters
// would be dropped from its board instead of shortened.
constexpr std::size_t kRoleBoardCut = 16;
constexpr std::size_t kPositionCut = 18;
constexpr std::size_t kNameMaxChars = 8;
constexpr std::size_t kShortTextMax = 20;
constexpr std::size_t kRegionMax = 14;
constexpr std::size_t kLongTextMax = 40;

// Keys of the card by their meaning (positions in kPersonaKeys).
enum Key : std::size_t { name, gender, age, position, industry, region, education, family, income };

std::string_view key(std::size_t k) {
    return gt::kPersonaKeys[k];
}

// Board 0 is entry 9 of the table and board 5 is entry 14.
std::string_view board_key(std::size_t b) {
    return gt::kPersonaKeys[kTextKeys + b];
}

// Indexed by board number, so the order here must follow the board keys.
const std::array<const std::array<std::string_view, 6>*, kBoardCount> kDefaultTraits = {
    &gt::kPersonaTraits0, &gt::kPersonaTraits1, &gt::kPersonaTraits2,
    &gt::kPersonaTraits3, &gt::kPersonaTraits4, &gt::kPersonaTraits5};

// A null object, a missing member and a non-string all give an empty text, so callers need to test
// only for empty.
std::string trimmed_member(const Json* object, std::string_view k) {
    const std::string* s = object ? as_str(get_member(*object, k)) : nullptr;
    return s ? std::string(trim(*s)) : std::string();
}

// A field of a step's `fields`, as the persona inputs read it.
struct FieldValue {
    // Kept apart from `text` because a field holding a non-string still ends the search in
    // `input_text`, while a missing one lets it go on.
    bool present = false;
    const std::string* text = nullptr; // set when present and a string
};

// `step` counts from zero: 2 reads the fields of step 03.
FieldValue step_field(const Json& doc, std::uint64_t step, std::string_view name) {
    const Json* fields = ptr_get(doc, "/steps/" + std::to_string(step) + "/fields");
    const Json* value = fields ? get_member(*fields, name) : nullptr;
    return FieldValue{value != nullptr, value ? as_str(*value) : nullptr};
}

// The candidate's text when not empty; else the first present field of the list as it stands
// (a present non-string gives the default); else the default.
std::string input_text(std::string candidate_text, std::initializer_list<FieldValue> fields,
                       std::string_view fallback) {
    if (!candidate_text.empty()) return candidate_text;
    for (const FieldValue& f : fields) {
        if (!f.present) continue;
        // An empty string also counts as present and is returned untrimmed, so the result can be
        // empty although a later field or the default has text.
        return f.text ? *f.text : std::string(fallback);
    }
    return std::string(fallback);
}

struct PersonaInputs {
    std::string topic, short_name, tagline, role, summary, core_need, scene, barrier, outcome, gender, age;
};

std::string age_text(std::optional<std::uint32_t> n) {
    return n ? std::to_string(*n) + std::string(gt::kAgeSuffix) : std::string();
}

// Each input has its own chain of sources, the candidate's own member coming first. The locals
// `name`, `gender` and `age` hide the `Key` enumerators of the same names inside this function.
PersonaInputs persona_inputs(const Json& doc, const Json* candidate, std::string_view focus) {
    // Anything but an object becomes null here, which makes every later `trimmed_member(c, ...)`
    // give an empty text.
    const Json* c = candidate && candidate->is_object() ? candidate : nullptr;
    const std::string* chosen = as_str(ptr_get(doc, "/steps/0/chosen"));
    const auto& f0 = gt::kRequiredFields0; // target user, situation, problem
    const auto& f2 = gt::kRequiredFields2; // persona, need, target user, situation, barrier, outcome
    PersonaInputs in;
    in.topic = chosen ? *chosen : std::string();
    std::string name = trimmed_member(c, "personName");
    if (name.empty()) name = trimmed_member(c, "name");
    if (name.empty()) name = std::string(focus);
    // The split serves two inputs: the head becomes the short name, and the tail stands in for a
    // tagline the candidate does not have.
    auto [head, tail] = short_title(name);
    in.short_name = std::move(head);
    in.tagline = trimmed_member(c, "tagline");
    if (in.tagline.empty()) in.tagline = tail;
    in.role = input_text(trimmed_member(c, "role"), {step_field(doc, 2, f2[2]), step_field(doc, 0, f0[0])},
                         gt::kPersonaDefaultRole);
    // Has no fallback: an empty summary just adds no phrases to the first board.
    in.summary = trimmed_member(c, "summary");
    in.core_need =
        input_text(trimmed_member(c, "coreNeed"), {step_field(doc, 2, f2[1])}, gt::kPersonaDefaultNeed);
    in.scene = input_text(trimmed_member(c, "scene"), {step_field(doc, 2, f2[3]), step_field(doc, 0, f0[1])},
                          gt::kPersonaDefaultScene);
    in.barrier =
        input_text(trimmed_member(c, "barrier"), {step_field(doc, 0, f0[2])}, gt::kPersonaDefaultBarrier);
    in.outcome =
        input_text(trimmed_member(c, "outcome"), {step_field(doc, 2, f2[5])}, gt::kPersonaDefaultOutcome);
    const std::string gender = trimmed_member(c, "gender");
    // A stated gender wins over guessing. The female word is searched first, so a text holding
    // both words counts as female; with neither, the guess reads name, role and summary together
    // and may still be empty.
    if (gender.find(gt::kFemale) != std::string::npos)
        in.gender = gt::kFemale;
    else if (gender.find(gt::kMale) != std::string::npos)
        in.gender = gt::kMale;
    else
        in.gender = guess_gender(in.short_name + in.role + in.summary);
    // An unusable age also moves on to the role: with age "200", which is out of range, and a role
    // mentioning 35, the result is 35.
    auto age = first_digit_run(trimmed_member(c, "age"));
    if (!age) age = first_digit_run(in.role);
    in.age = age_text(age);
    return in;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> defaults_of(std::size_t board) {
    return std::vector<std::string>(kDefaultTraits[board]->begin(), kDefaultTraits[board]->end());
}

std::string or_to_be_filled(const std::string& text) {
    return text.empty() ? std::string(gt::kToBeFilled) : text;
}

// Fills the boards from the inputs first and the built-in phrases after them, then sets the nine
// texts. Only gender and age get a placeholder when empty; the name and position are stored as
// they are.
Json local_card(const PersonaInputs& in) {
    const std::array<std::vector<std::string>, kBoardCount> primary = {
        concat({std::string(take_chars(in.role, kRoleBoardCut))}, split_trait_phrases(in.summary)),
        concat(split_trait_phrases(in.core_need), split_trait_phrases(in.outcome)),
        split_trait_phrases(in.scene),
        split_trait_phrases(in.barrier),
        split_trait_phrases(in.outcome),
        {},
    };
    Json card = Json::object();
    // Shared by all six boards, so a phrase appears once on the card. The outcome feeds both board
    // 1 and board 4: with two phrases of need and five of outcome, all distinct and of valid
    // length, board 1 takes two and four, leaving board 4 one outcome phrase and its defaults.
    TraitSet used;
    for (std::size_t b = 0; b < kBoardCount; ++b)
        card[std::string(board_key(b))] = merge_trait_list(primary[b], {}, defaults_of(b), used);
    card[std::string(key(name))] = in.short_name;
    card[std::string(key(gender))] = or_to_be_filled(in.gender);
    card[std::string(key(age))] = or_to_be_filled(in.age);
    card[std::string(key(position))] = std::string(take_chars(in.role, kPositionCut));
    card[std::string(key(industry))] = gt::kPersonaIndustry;
    card[std::string(key(region))] = gt::kToBeFilled;
    for (Key k : {education, family, income}) card[std::string(key(k))] = gt::kToBeInterviewed;
    return card;
}

// Asks for every key of the table and no others, with exactly six strings per board.
// `normalised_card` still checks lengths, repeats and types itself, so the two must be changed
// together when the card's shape changes.
Json card_schema() {
    Json properties = Json::object();
    Json required = Json::array();
    for (std::size_t k = 0; k < gt::kPersonaKeys.size(); ++k) {
        required.push_back(gt::kPersonaKeys[k]);
        properties[std::string(gt::kPersonaKeys[k])] = k < kTextKeys ? Json{{"type", "string"}}
                                                                     : Json{{"type", "array"},
                                                                            {"minItems", kBoardSize},
                                                                            {"maxItems", kBoardSize},
                                                                            {"items", {{"type", "string"}}}};
    }
    return Json{{"type", "object"},
                {"required", required},
                {"additionalProperties", false},
                {"properties", properties}};
}

// The interview evidence of step 02 as prompt lines.
std::string interview_evidence(const Json& doc) {
    std::string lines;
    bool any = false;
    if (const Json* interviews = ptr_get(doc, "/steps/1/interviews"); interviews && interviews->is_array()) {
        std::size_t n = 0;
        for (const Json& entry : *interviews) {
            // Counts skipped entries as well, so a nameless interviewee is numbered by place in
            // the list: if the second of three entries is empty, the third is still number 3.
            ++n;
            const Json* e = entry.is_object() ? &entry : nullptr;
            std::string who = trimmed_member(e, "interviewee");
            if (who.empty()) who = std::string(gt::kPersonaWho) + std::to_string(n);
            const std::string quote = trimmed_member(e, "selectedQuote");
            const std::string behavior = trimmed_member(e, "behavior");
            const std::string context = trimmed_member(e, "context");
            // A name alone is no evidence, so such an entry adds no line.
            if (quote.empty() && behavior.empty() && context.empty()) continue;
            if (any) lines += '\n';
            lines += fill_template(gt::kEvidenceLine, {who, quote, behavior.empty() ? context : behavior});
            any = true;
        }
    }
    // The single quote field of step 02 is consulted only when no interview gave a line. A string
    // there is used even when empty; the fixed text covers a missing field or a non-string.
    if (any) return lines;
    const FieldValue quote = step_field(doc, 1, gt::kQuoteField);
    return quote.text ? *quote.text : std::string(gt::kNoEvidence);
}

std::string answer_text(const Json& answer, std::string_view k) {
    return trimmed_member(answer.is_object() ? &answer : nullptr, k);
}

// Items that are not strings are dropped, and a missing or non-array list gives none, which leaves
// the gap to be filled from the local card.
std::vector<std::string> answer_items(const Json& answer, std::string_view k) {
    std::vector<std::string> out;
    const Json* list = get_member(answer, k);
    if (!list || !list->is_array()) return out;
    for (const Json& item : *list)
        if (const std::string* s = as_str(item)) out.emplace_back(trim(*s));
    return out;
}

// The key must already hold a string in `card`, since a const lookup cannot add it. The reference
// is valid only while `card` lives.
const std::string& local_text(const Json& card, std::size_t k) {
    return card[std::string(key(k))].get_ref<const std::string&>();
}

// The model's card checked key by key against the local one; nothing when a board stays short.
std::optional<Json> normalised_card(const Json& answer, const Json& local) {
    Json card = Json::object();
    auto decide = [&](std::size_t k, std::string value) { card[std::string(key(k))] = std::move(value); };
    auto short_enough = [](const std::string& text, std::size_t most) {
        return !text.empty() && char_count(text) <= most;
    };

    // Only the part before a title separator is measured, so a long label after the name does not
    // cause the name to be rejected.
    const std::string head = short_title(answer_text(answer, key(name))).first;
    const std::size_t head_chars = char_count(head);
    decide(name, head_chars >= 1 && head_chars <= kNameMaxChars ? head : local_text(local, name));
    const std::string& decided_name = card[std::string(key(name))].get_ref<const std::string&>();

    const std::string g = answer_text(answer, key(gender));
    if (g.find(gt::kFemale) != std::string::npos)
        decide(gender, std::string(gt::kFemale));
    else if (g.find(gt::kMale) != std::string::npos)
        decide(gender, std::string(gt::kMale));
    else
        decide(gender, local_text(local, gender));

    // Only the number is kept: "28 to 35" becomes 28 with the usual suffix.
    const std::optional<std::uint32_t> years = first_digit_run(answer_text(answer, key(age)));
    decide(age, years ? age_text(years) : local_text(local, age));

    const std::string pos = answer_text(answer, key(position));
    // A position that merely repeats the name is refused, as is one that is empty or over 20
    // characters.
    decide(position,
           short_enough(pos, kShortTextMax) && pos != decided_name ? pos : local_text(local, position));
    const std::string decided_position = card[std::string(key(position))];

    const std::string ind = answer_text(answer, key(industry));
    decide(industry, short_enough(ind, kShortTextMax) && ind != decided_name && ind != decided_position
                         ? ind
                         : local_text(local, industry));
    const std::string reg = answer_text(answer, key(region));
    decide(region, short_enough(reg, kRegionMax) && reg != decided_name && reg != decided_position
                       ? reg
                       : local_text(local, region));
    // These three have only the length limit of 40 characters and may repeat other facts.
    for (Key k : {education, family, income}) {
        const std::string text = answer_text(answer, key(k));
        decide(k, short_enough(text, kLongTextMax) ? text : local_text(local, k));
    }

    // Starts empty rather than with the local card's phrases, which must remain available as
    // replacements.
    TraitSet used;
    for (std::size_t b = 0; b < kBoardCount; ++b) {
        const std::string k(board_key(b));
        std::vector<std::string> phrases =
            merge_trait_list(answer_items(answer, k), local[k].get<std::vector<std::string>>(), {}, used);
        // One short board rejects the whole card, including the facts already accepted.
        if (phrases.size() != kBoardSize) return std::nullopt;
        card[k] = std::move(phrases);
    }
    return card;
}

} // namespace

Json local_persona_card(const Json& workshop, const Json* candidate, std::string_view focus) {
    return local_card(persona_inputs(workshop, candidate, focus));
}

// The workshop, candidate and focus are passed by reference or view, so they must live until the
// coroutine has read them. That reading ends before the wait for the model; afterwards only
// `local` and the answer are used.
Awaitable<PersonaCards> compose_persona_cards(const Json& workshop, const Json* candidate,
                                              std::string_view focus, std::string_view model,
                                              std::uint16_t port, LlmCalls& calls) {
    const PersonaInputs in = persona_inputs(workshop, candidate, focus);
    Json local = local_card(in);
    // Returns before any evidence is gathered or a request is built.
    if (is_blank(model)) co_return PersonaCards{std::move(local), false};

    const std::string evidence = interview_evidence(workshop);
    const ChatRequest request{
        .port = port,
        .model = std::string(model),
        .system = std::string(facilitator_prompt()),
        .user = fill_template(gt::kPersonaPrompt,
                              {in.topic, in.short_name, in.tagline, in.role, in.summary, in.core_need,
                               in.scene, in.barrier, in.outcome, focus, evidence}),
        .temperature = kTemperature,
        .num_predict = kTokens,
        .format = card_schema(),
    };
    auto answer = co_await calls.chat_json(request);
    if (!answer) co_return PersonaCards{std::move(local), false};
    // `local` must still be whole here, so it is moved out only in the return statements.
    std::optional<Json> card = normalised_card(*answer, local);
    if (!card) co_return PersonaCards{std::move(local), false};
    // The flag is set even when some facts or phrases were filled in from the local card.
    co_return PersonaCards{std::move(*card), true};
}

} // namespace zarn
