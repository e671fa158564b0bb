#pragma once
// The project report's fixed texts, template and evidence table, copied mechanically out of the
// guidance's design document by workflow/extract_report_texts.py. Do not edit by hand. Each
// "{}" is filled in order (fill_template).
#include <array>
#include <cstddef>
#include <string_view>

namespace zarn::report_text {

// Where a value of the template or the evidence object comes from.
enum class Source : unsigned char {
    title,           // `title`, with its default
    team_name,       // `teamName`
    members,         // `members` (a text only)
    chosen_topic,    // /steps/0/chosen
    hmw_choice,      // /steps/2/hmwChoice
    step_field,      // the field `key` of step `step`
    fact,            // the report fact `key`
    members_or_fact, // kMembersLine with the members when there are any, else the fact `key`
    log_digest,      // the digest lines of the activity logs (a JSON array)
    photo_count,     // the number of board photos (a JSON number)
};

struct Value {
    Source source;
    int step;
    std::string_view key;
};

// One block of the report: a heading line and, for a section, its one body line whose slots
// the values fill in order. Title and chapter lines have an empty body.
struct Block {
    std::string_view heading;
    std::string_view body;
    std::array<Value, 6> values;
    std::size_t count;
};

struct EvidenceMember {
    std::string_view key;
    Value value;
};

inline constexpr std::string_view kDefaultTitle = "设计思维工作坊";
inline constexpr std::string_view kFactPlaceholder = "待补";
inline constexpr std::string_view kDigestLine = "第0{}步：{}";
inline constexpr std::string_view kPolishPrompt = "请根据以下已确认的工作坊六步成果，按六章大纲（一、项目背景；二、团队介绍；三、用户与问题；四、项目过程；五、成果与影响；六、团队反思）撰写完整中文 Markdown 项目报告，以「# 学生设计思维项目报告」开头，忠实引用证据，未提供事实标明待补充：\n";
inline constexpr std::array<std::string_view, 2> kPolishHeadings = {"一、项目背景", "六、团队反思"};
inline constexpr std::string_view kMembersLine = "小组成员：{}";
inline constexpr std::string_view kFactIdMissing = "缺少报告补充项编号";
inline constexpr std::string_view kNoReport = "尚未生成项目报告";
inline constexpr std::string_view kMarkdownType = "text/markdown; charset=utf-8";
inline constexpr std::string_view kMarkdownDisposition = "attachment; filename=\"project-report.md\"";
inline constexpr std::string_view kNoStore = "no-store";

inline constexpr std::array<Block, 31> kTemplate = {{
    {"# 学生设计思维项目报告", "", {{}}, 0},
    {"## 一、项目背景", "", {{}}, 0},
    {"### 1.1 项目缘起与选题动机", "本轮工作坊（{} · {}）聚焦命题「{}」，针对{}在{}中面临的「{}」展开实地研究。", {{{Source::team_name, 0, {}}, {Source::title, 0, {}}, {Source::chosen_topic, 0, {}}, {Source::step_field, 0, "目标用户"}, {Source::step_field, 0, "具体场景"}, {Source::step_field, 0, "遇到的问题"}}}, 6},
    {"### 1.2 项目目标与预期价值", "项目致力于帮助{}实现「{}」，围绕「{}」形成可验证的设计原型。", {{{Source::step_field, 0, "目标用户"}, {Source::step_field, 2, "期望结果"}, {Source::step_field, 3, "一句话点子"}}}, 3},
    {"### 1.3 项目范围、周期与资源条件", "本轮依托青岚大学创想学院（Powered by Brightloom）ZARN 设计思维工作坊模板完成从共情到测试的完整闭环。", {{}}, 0},
    {"## 二、团队介绍", "", {{}}, 0},
    {"### 2.1 团队成员与专业背景", "{}", {{{Source::members_or_fact, 0, "2.1"}}}, 1},
    {"### 2.2 成员分工与优势互补", "{}", {{{Source::fact, 0, "2.1"}}}, 1},
    {"### 2.3 团队协作方式与决策机制", "小组采用独立发散、白板便利贴聚类与民主投票的方式共同确认每一步产物。", {{}}, 0},
    {"## 三、用户与问题", "", {{}}, 0},
    {"### 3.1 目标用户与典型使用场景", "目标用户为{}，典型场景发生在「{}」。", {{{Source::step_field, 0, "目标用户"}, {Source::step_field, 0, "具体场景"}}}, 2},
    {"### 3.2 用户面临的困难与现有应对方式", "主要困难是「{}」，核心阻碍为「{}」。", {{{Source::step_field, 0, "遇到的问题"}, {Source::step_field, 2, "核心阻碍"}}}, 2},
    {"### 3.3 调研证据与核心需求", "针对「{}」的共情访谈记录到关键原话：「{}」（当时情境：{}），提炼核心需求为：{}。", {{{Source::step_field, 1, "访谈对象"}, {Source::step_field, 1, "一句原话"}, {Source::step_field, 1, "当时情境"}, {Source::step_field, 2, "核心需求"}}}, 4},
    {"### 3.4 核心设计问题与成功标准", "本轮确认 HMW：{}。验证目标：{}。", {{{Source::hmw_choice, 0, {}}, {Source::step_field, 5, "测试目标"}}}, 2},
    {"## 四、项目过程", "", {{}}, 0},
    {"### 4.1 共情：通过访谈与观察了解用户经历", "拟定主要问题与扩展问题两栏访谈提纲，采集真实原话与现场情境形成人物发现卡（2-2）。", {{}}, 0},
    {"### 4.2 定义：从调研发现中提炼设计挑战", "构建用户画像「{}」，收敛出开放式 HMW 问题定义卡（3-2）。", {{{Source::step_field, 2, "画像名称"}}}, 1},
    {"### 4.3 构思：提出备选方案并说明取舍依据", "通过 Crazy 8s 速写与 SCAMPER 深化，小组投票选定方案：「{}」，使用过程：{}。", {{{Source::step_field, 3, "一句话点子"}, {Source::step_field, 3, "使用过程"}}}, 2},
    {"### 4.4 原型：将关键想法转化为可体验的样稿或模型", "原型用途：「{}」；展示图说明：「{}」。", {{{Source::step_field, 4, "原型用途"}, {Source::step_field, 4, "展示图说明"}}}, 2},
    {"### 4.5 测试：观察用户表现，根据反馈修改并复测", "围绕测试目标「{}」收集现场反馈：「{}」，确定本轮优先改进项：「{}」。", {{{Source::step_field, 5, "测试目标"}, {Source::step_field, 5, "现场反馈"}, {Source::step_field, 5, "本轮改进"}}}, 3},
    {"### 4.6 实施：在真实场景中试点与交付", "{}", {{{Source::fact, 0, "4.6"}}}, 1},
    {"## 五、成果与影响", "", {{}}, 0},
    {"### 5.1 最终设计成果与使用方式", "本轮形成 10 份结构化 ZARN 卡片（1-1 至 6-3），最终方案为「{}」。", {{{Source::step_field, 3, "一句话点子"}}}, 1},
    {"### 5.2 目标达成情况与成效证据", "{}", {{{Source::fact, 0, "5.2"}}}, 1},
    {"### 5.3 对用户及相关参与者的实际影响", "方案预期可帮助{}在{}中显著改善体验，实际成效待下一轮复测继续取证。", {{{Source::step_field, 0, "目标用户"}, {Source::step_field, 0, "具体场景"}}}, 2},
    {"### 5.4 成果的适用范围与延续条件", "适用于具备相似用户场景的试点环境，延续运行需明确数据口径与协作机制。", {{}}, 0},
    {"## 六、团队反思", "", {{}}, 0},
    {"### 6.1 关键转折与团队认知的变化", "从表层现象深入到「{}」，团队对真实痛点的理解更加精准。", {{{Source::step_field, 2, "核心阻碍"}}}, 1},
    {"### 6.2 团队协作中的收获与不足", "七步逐项确认机制保证了证据链完整，后续可扩大真实访谈与现场复测样本。", {{}}, 0},
    {"### 6.3 成员个人贡献与能力成长", "待团队成员结合个人负责环节补录成长反思。", {{}}, 0},
    {"### 6.4 再做一次时会保留的方法与改进的做法", "保留独立速写、SCAMPER 追问与四格反馈法，下一轮优先落实：「{}」。", {{{Source::step_field, 5, "本轮改进"}}}, 1},
}};

inline constexpr std::array<EvidenceMember, 27> kEvidence = {{
    {"一句原话", {Source::step_field, 1, "一句原话"}},
    {"使用过程", {Source::step_field, 3, "使用过程"}},
    {"入选点子", {Source::step_field, 3, "一句话点子"}},
    {"具体场景", {Source::step_field, 0, "具体场景"}},
    {"原型用途", {Source::step_field, 4, "原型用途"}},
    {"团队分工", {Source::fact, 0, "2.1"}},
    {"实施进展", {Source::fact, 0, "4.6"}},
    {"小组名称", {Source::team_name, 0, {}}},
    {"小组成员", {Source::members, 0, {}}},
    {"展示图说明", {Source::step_field, 4, "展示图说明"}},
    {"当时情境", {Source::step_field, 1, "当时情境"}},
    {"成效证据", {Source::fact, 0, "5.2"}},
    {"期望结果", {Source::step_field, 2, "期望结果"}},
    {"本轮命题", {Source::chosen_topic, 0, {}}},
    {"本轮改进", {Source::step_field, 5, "本轮改进"}},
    {"核心阻碍", {Source::step_field, 2, "核心阻碍"}},
    {"核心需求", {Source::step_field, 2, "核心需求"}},
    {"测试目标", {Source::step_field, 5, "测试目标"}},
    {"现场反馈", {Source::step_field, 5, "现场反馈"}},
    {"画像名称", {Source::step_field, 2, "画像名称"}},
    {"目标用户", {Source::step_field, 0, "目标用户"}},
    {"确认HMW", {Source::hmw_choice, 0, {}}},
    {"线下小组讨论录音摘要", {Source::log_digest, 0, {}}},
    {"线下白板与便利贴照片数", {Source::photo_count, 0, {}}},
    {"访谈对象", {Source::step_field, 1, "访谈对象"}},
    {"遇到的问题", {Source::step_field, 0, "遇到的问题"}},
    {"项目名称", {Source::title, 0, {}}},
}};

} // namespace zarn::report_text
