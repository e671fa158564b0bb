/*
 * Builds storyboard frames as JSON in two ways: by filling fixed sentences with values from the
 * workshop document, and by asking the LLM engine for a script. generate_storyboard_script makes
 * the built-in frames first, since they are both its answer when the call yields nothing usable
 * and the source of parts the model leaves out. It then sends prompt and schema in one chat call
 * and passes each element it uses through clean_script_frame, paired with the built-in frame of
 * the same index. The separator sets and title helpers serve that cleaning, which strips titles
 * the model repeats in front of its texts.
 */
#include "image/storyboard_script.hpp"

#include <algorithm>
#include <array>

#include "image/image_texts.hpp"
#include "image/proposal_deck.hpp"
#include "image/step05.hpp"
#include "ollama/chat_client.hpp"
#include "util/text.hpp"

namespace zarn {

namespace {

namespace t = image_text;

// A value read as the built-in frames read it: the first string of the sources (an empty one
// counts), else the default; trimmed and shortened.
std::string frame_value(const Json& doc, std::initializer_list<std::string_view> pointers,
                        std::string_view fallback, std::size_t limit) {
    // Trimming comes before the cut, so leading spaces do not use up the character limit.
    return truncate_chars(trim(first_text(doc, pointers).value_or(std::string(fallback))), limit);
}

std::string fill_sentence(std::string_view sentence, std::initializer_list<std::string_view> values) {
    return fill_template(sentence, values);
}

// Leading characters of `text` that are one of `set`, removed.
std::string_view drop_run(std::string_view text, std::span<const std::string_view> set) {
    // The scan of the set starts again after each removal, so marks go in any order and number
    // until one pass finds none. Entries are compared as whole strings, so a mark of several bytes
    // is removed whole.
    for (bool again = true; again && !text.empty();) {
        again = false;
        for (std::string_view c : set) {
            // Every text starts with an empty string, so an empty entry would remove nothing and
            // keep the loop running forever.
            if (!c.empty() && text.starts_with(c)) {
                text.remove_prefix(c.size());
                again = true;
                break;
            }
        }
    }
    // The result is a view into the caller's text and is valid only as long as that text.
    return text;
}

const std::array<std::string_view, 8>& separators1() {
    static const std::array<std::string_view, 8> s = {" ",
                                                      t::kScriptSeparators1[0],
                                                      t::kScriptSeparators1[1],
                                                      t::kScriptSeparators1[2],
                                                      t::kScriptSeparators1[3],
                                                      t::kScriptSeparators1[4],
                                                      t::kScriptSeparators1[5],
                                                      t::kScriptSeparators1[6]};
    return s;
}

// The eight entries of separators1 fill places 0 to 7 and two more marks follow. This wider set is
// used after a repeated title or beat name, the narrower one after a repeated frame number.
const std::array<std::string_view, 10>& separators2() {
    static const std::array<std::string_view, 10> s = [] {
        std::array<std::string_view, 10> a{};
        std::copy(separators1().begin(), separators1().end(), a.begin());
        a[8] = t::kScriptSeparators2[0];
        a[9] = t::kScriptSeparators2[1];
        return a;
    }();
    return s;
}

// The characters a core title loses in front: digits, space, "-", ".", "、", "·".
std::string_view core_of(std::string_view title) {
    // "01. Bus stop" gives "Bus stop". Digits of the title proper go too, so "3D map" gives "D
    // map"; clean_script_frame uses the result only for comparison, and the title it returns keeps
    // them.
    const auto& s1 = t::kScriptSeparators1;
    const std::array<std::string_view, 15> lead = {"0", "1", "2", "3",   "4",   "5",   "6",  "7",
                                                   "8", "9", " ", s1[0], s1[1], s1[5], s1[3]};
    return trim(drop_run(title, lead));
}

// Up to the first "-", ":", "—" or "：" (of the first separator set).
std::string_view head_of(std::string_view core) {
    const auto& s1 = t::kScriptSeparators1;
    std::size_t cut = core.size();
    // A mark that is absent gives npos, which is larger than any cut, so the minimum ignores it.
    // "Bus stop: waiting" gives "Bus stop"; a core without marks is its own head.
    for (std::string_view mark : {s1[0], s1[2], s1[4], s1[6]}) cut = std::min(cut, core.find(mark));
    return trim(core.substr(0, cut));
}

} // namespace

// Each of the five values is read once and shared by the sentences and the picture texts, so all
// frames speak of the same person, place and solution.
Json default_storyboard_frames(const Json& doc, std::uint64_t count) {
    const std::string hero = frame_value(doc, {"/steps/2/personaDetails/姓名", "/steps/0/fields/目标用户"},
                                         t::kFrameDefaultProtagonist, 14);
    const std::string scene =
        frame_value(doc, {"/steps/0/fields/具体场景", "/steps/2/fields/具体场景"}, t::kFrameDefaultScene, 24);
    const std::string problem =
        frame_value(doc, {"/steps/1/fields/发现", "/steps/0/fields/遇到的问题"}, t::kFrameDefaultProblem, 32);
    const std::string solution = frame_value(doc, {"/steps/3/fields/一句话点子", "/steps/4/fields/原型用途"},
                                             t::kFrameDefaultSolution, 28);
    const std::string outcome = frame_value(doc, {"/steps/2/fields/期望结果"}, t::kFrameDefaultOutcome, 28);

    // The values each beat's sentence takes, in the order of its slots.
    const bool long_arc = count > 6;
    // One sentence per beat, in the order of the arc: the loop below reads sentences[i] and arc[i]
    // with the same index, so a beat added to an arc needs its sentence here.
    std::vector<std::string> sentences;
    if (!long_arc) {
        const auto& a = t::kShortArc;
        sentences = {
            fill_sentence(a[0].sentence, {scene, hero}),    fill_sentence(a[1].sentence, {hero, problem}),
            fill_sentence(a[2].sentence, {hero}),           fill_sentence(a[3].sentence, {hero}),
            fill_sentence(a[4].sentence, {hero, solution}), fill_sentence(a[5].sentence, {hero, outcome})};
    } else {
        const auto& a = t::kLongArc;
        sentences = {
            fill_sentence(a[0].sentence, {scene, hero}),    fill_sentence(a[1].sentence, {hero, outcome}),
            fill_sentence(a[2].sentence, {problem}),        fill_sentence(a[3].sentence, {hero}),
            fill_sentence(a[4].sentence, {hero}),           fill_sentence(a[5].sentence, {hero}),
            fill_sentence(a[6].sentence, {hero, solution}), fill_sentence(a[7].sentence, {hero}),
            fill_sentence(a[8].sentence, {hero, outcome}),  fill_sentence(a[9].sentence, {hero, solution}),
            fill_sentence(a[10].sentence, {hero}),          fill_sentence(a[11].sentence, {solution})};
    }
    // Seven frames are the first seven beats of the twelve-beat arc, which is cut off rather than
    // condensed.
    const std::span<const image_text::Beat> arc = long_arc ? std::span<const image_text::Beat>(t::kLongArc)
                                                           : std::span<const image_text::Beat>(t::kShortArc);
    Json frames = Json::array();
    const auto& parts = t::kFrameImageParts;
    for (std::uint64_t i = 0; i < count && i < arc.size(); ++i) {
        // The six shot texts repeat, so the frame with index 6 uses the first one again. Scene,
        // hero and solution go into every picture, even where the beat's sentence does not mention
        // them.
        std::string image = std::string(t::kShotTexts[i % 6]) + std::string(parts[0]) + scene +
                            std::string(parts[1]) + hero + std::string(parts[2]) + solution +
                            std::string(parts[3]);
        frames.push_back(
            Json{{"desc", sentences[i]},
                 {"imagePrompt", std::move(image)},
                 {"index", i},
                 {"title", two_digit_label(i) + std::string(t::kTitleSeparator) + std::string(arc[i].name)}});
    }
    return frames;
}

std::uint64_t script_frame_count(std::uint64_t requested) {
    // Applying this twice changes nothing, so storyboard_script_prompt can limit a count that
    // generate_storyboard_script has already limited.
    return std::min<std::uint64_t>(requested >= 4 ? requested : 3, 12);
}

std::string storyboard_script_prompt(const Json& doc, std::uint64_t count, std::string_view extra) {
    const std::string n = std::to_string(script_frame_count(count));
    std::string persona = trimmed_text(doc, {"/steps/2/personaDetails/姓名"});
    // Age and job are added with the joining text in front, and a part that is empty adds neither.
    for (auto pointer : {"/steps/2/personaDetails/年龄", "/steps/2/personaDetails/职位"}) {
        if (std::string part = trimmed_text(doc, {pointer}); !part.empty())
            persona += std::string(t::kScriptPersonaJoin) + part;
    }
    // The default applies only when the document has no string here; a blank one stays blank. Both
    // lead to the sketch text below, since only exactly "photorealistic" selects the photo text.
    const std::string style = first_text(doc, {"/steps/4/prototypeStyle"}).has_value()
                                  ? trimmed_text(doc, {"/steps/4/prototypeStyle"})
                                  : std::string("illustration");
    // Six and nine frames have a story structure of their own; the other counts from 3 to 12 share
    // the free one.
    std::string_view structure = n == "6"   ? t::kScriptStructure6
                                 : n == "9" ? t::kScriptStructure9
                                            : t::kScriptStructureFree;
    std::string extra_block;
    // Extra wishes that are blank leave out the whole block, including its opening and closing
    // text.
    if (std::string_view e = trim(extra); !e.empty())
        extra_block = std::string(t::kScriptExtraOpen) + std::string(e) + std::string(t::kScriptExtraClose);

    const auto& p = t::kScriptUserParts;
    // The order is fixed by the pieces of kScriptUserParts: value i lands directly behind piece i.
    // The frame count stands in three places, so moving or adding a value means changing the
    // pieces too.
    const std::string values[] = {
        n,
        trimmed_text(doc, {"/title"}),
        n,
        trimmed_text(doc, {"/steps/0/fields/目标用户"}),
        persona,
        trimmed_text(doc, {"/steps/0/fields/具体场景", "/steps/2/fields/具体场景"}),
        trimmed_text(doc, {"/steps/2/fields/核心需求"}),
        trimmed_text(doc, {"/steps/2/hmwChoice"}),
        trimmed_text(doc, {"/steps/1/fields/发现", "/steps/0/fields/遇到的问题"}),
        trimmed_text(doc, {"/steps/3/fields/一句话点子"}),
        trimmed_text(doc, {"/steps/3/fields/使用过程"}),
        trimmed_text(doc, {"/steps/4/fields/原型用途"}),
        trimmed_text(doc, {"/steps/2/fields/期望结果"}),
        std::string(style == "photorealistic" ? t::kScriptStylePhoto : t::kScriptStyleSketch),
        extra_block,
        std::string(structure),
        n,
    };
    // Each fixed piece is followed by its value; the last piece closes the prompt.
    std::string prompt;
    // The seventeen values take pieces 0 to 16 and the return adds the last one, so the table
    // needs exactly one piece more than there are values.
    for (std::size_t i = 0; i < std::size(values); ++i) prompt += std::string(p[i]) + values[i];
    return prompt + std::string(p[std::size(p) - 1]);
}

// The schema requires every part but sets no number of frames. The count is asked for in the
// prompt, and generate_storyboard_script cuts or fills up what comes back.
Json storyboard_script_schema() {
    const Json string_type = Json{{"type", "string"}};
    Json frame = {
        {"type", "object"},
        {"required", {"title", "desc", "imagePrompt"}},
        {"additionalProperties", false},
        {"properties", {{"title", string_type}, {"desc", string_type}, {"imagePrompt", string_type}}}};
    return Json{
        {"type", "object"},
        {"required", {"visualBible", "frames"}},
        {"additionalProperties", false},
        {"properties",
         {{"visualBible", string_type}, {"frames", {{"type", "array"}, {"items", std::move(frame)}}}}}};
}

// The title is settled first, because the story and picture texts are then compared with it. For
// the label "01", the title "01 Bus stop: waiting" has the core "Bus stop: waiting" and the head
// "Bus stop". The story "Bus stop: Li waits" matches only the head among these and becomes "Li
// waits".
Json clean_script_frame(const Json& element, std::uint64_t index, const Json& builtin) {
    const std::string label = two_digit_label(index);
    const std::string t_raw = trimmed_member_text(element, "title");
    const std::string d_raw = trimmed_member_text(element, "desc");
    const std::string p_raw = trimmed_member_text(element, "imagePrompt");

    std::string title;
    if (t_raw.empty()) {
        // Without a title from the model the built-in one is used, and the bare label if that is
        // missing as well.
        const std::string* b = as_str(get_member(builtin, "title"));
        title = b ? *b : label;
    } else if (t_raw.starts_with(label)) {
        title = t_raw;
    } else {
        title = label + std::string(t::kTitleSeparator) + t_raw;
    }
    const std::string core(core_of(title));
    const std::string head(head_of(core));

    std::string d = d_raw;
    if (d.starts_with(label))
        d = std::string(drop_run(std::string_view(d).substr(label.size()), separators1()));
    // The longer forms come before the shorter ones, so a full title is removed whole before its
    // head is tried. The views point into strings that must stay unchanged until the loop ends.
    // Each pass works on the text the earlier ones left, so a title followed by a beat name loses
    // both.
    std::vector<std::string_view> prefixes = {title, t_raw, core, head};
    for (std::string_view beat : t::kScriptBeatPrefixes) prefixes.push_back(beat);
    for (std::string_view prefix : prefixes) {
        if (prefix.empty() || !std::string_view(d).starts_with(prefix)) continue;
        std::string_view rest = std::string_view(d).substr(prefix.size());
        // A separator must follow the prefix, or the match may be the start of a longer word: with
        // the head "Bus stop", the story "Bus stops are full" stays as it is.
        if (!rest.empty() && drop_run(rest, separators2()).size() != rest.size()) {
            // The new string is complete before it is assigned, which matters because rest points
            // into d itself.
            d = std::string(trim(drop_run(rest, separators2())));
        } else if (prefix == title || prefix == core) {
            // The full title or its core is distinctive enough to go without a separator. A story
            // that only repeats the title becomes empty here and takes the built-in text below.
            d = std::string(trim(rest));
        }
    }
    // The limit of 120 characters applies to the model's text only; the built-in sentence passes
    // uncut.
    std::string desc = d.empty() ? member_text(builtin, "desc") : truncate_chars(d, 120);

    std::string q = p_raw;
    // Only the numbered and the raw title are tried here, and no separator has to follow them,
    // unlike in the story text.
    for (std::string_view prefix : {std::string_view(title), std::string_view(t_raw)}) {
        if (!prefix.empty() && std::string_view(q).starts_with(prefix))
            q = std::string(trim(drop_run(std::string_view(q).substr(prefix.size()), separators2())));
    }
    if (q.empty()) q = member_text(builtin, "imagePrompt");
    return Json{{"desc", std::move(desc)},
                {"imagePrompt", std::move(q)},
                {"index", index},
                {"title", std::move(title)}};
}

Awaitable<StoryboardScript> generate_storyboard_script(const Json& doc, std::uint16_t port, std::string model,
                                                       std::uint64_t count, std::string extra) {
    const std::uint64_t n = script_frame_count(count);
    StoryboardScript fallback;
    // n is at most 12 and the chosen arc has at least n beats, so this holds exactly n frames and
    // the index in the loop below is always in range.
    fallback.frames = default_storyboard_frames(doc, n);
    if (is_blank(model)) co_return fallback;

    ChatRequest request;
    request.port = port;
    request.model = model;
    request.system = t::kScriptSystem;
    request.user = storyboard_script_prompt(doc, n, extra);
    request.format = storyboard_script_schema();
    request.temperature = 0.55f;
    request.num_predict = 2400;
    auto answer = co_await chat_json(request);
    if (!answer || !answer->is_object()) co_return fallback;
    // This points into the answer, which therefore has to outlive the loop below.
    const Json* frames = get_member(*answer, "frames");
    if (!frames || !frames->is_array() || frames->empty()) co_return fallback;

    StoryboardScript script;
    // A missing visual bible does not reject the script; it stays empty and the frames are still
    // used.
    if (const std::string* bible = as_str(get_member(*answer, "visualBible")))
        script.visual_bible = trim(*bible);
    // The result has n frames whatever the model sent: for n = 6, four elements are completed with
    // built-in frames 4 and 5, and of eight the last two are ignored.
    for (std::uint64_t i = 0; i < n; ++i) {
        if (i < frames->size()) {
            script.frames.push_back(clean_script_frame((*frames)[i], i, fallback.frames[i]));
        } else {
            script.frames.push_back(fallback.frames[i]);
        }
    }
    co_return script;
}

} // namespace zarn
