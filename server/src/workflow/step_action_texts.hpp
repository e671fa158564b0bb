#pragma once
// The fixed texts of the step actions (replies, notes, prompts, pointers) and the table of
// action names with the step indexes each accepts, copied mechanically out of their design
// document by extract_action_texts.py. Do not edit by hand. Each "{}" is filled in order
// (fill_template).
#include <array>
#include <cstdint>
#include <string_view>

namespace zarn::action_text {

// Which step indexes of the route an action accepts: every index, the six steps (0 to 5), or
// one step.
enum class AcceptedSteps : std::uint8_t { any, workshop, one };

struct ActionName {
    std::string_view name;
    AcceptedSteps accepted;
    std::uint64_t step; // for `one`
};

inline constexpr std::array<ActionName, 69> kActionNames = {{
    {"confirm_step", AcceptedSteps::any, 0},
    {"update_field", AcceptedSteps::workshop, 0},
    {"sync_artifacts", AcceptedSteps::any, 0},
    {"upload_board_photo", AcceptedSteps::workshop, 0},
    {"delete_board_photo", AcceptedSteps::workshop, 0},
    {"summarize_activity", AcceptedSteps::workshop, 0},
    {"save_activity_transcript", AcceptedSteps::workshop, 0},
    {"choose_topic", AcceptedSteps::one, 0},
    {"rechoose_topic", AcceptedSteps::one, 0},
    {"regenerate_candidates", AcceptedSteps::one, 0},
    {"confirm_guide", AcceptedSteps::one, 1},
    {"regenerate_interview_guide", AcceptedSteps::one, 1},
    {"add_interview", AcceptedSteps::one, 1},
    {"select_interview", AcceptedSteps::one, 1},
    {"delete_interview", AcceptedSteps::one, 1},
    {"update_interview_meta", AcceptedSteps::one, 1},
    {"save_interview_transcript", AcceptedSteps::one, 1},
    {"submit_interview_recording", AcceptedSteps::one, 1},
    {"suggest_quote_hint", AcceptedSteps::one, 1},
    {"select_interview_quote", AcceptedSteps::one, 1},
    {"upload_discovery_photo", AcceptedSteps::one, 1},
    {"delete_discovery_photo", AcceptedSteps::one, 1},
    {"submit_discovery_description", AcceptedSteps::one, 1},
    {"save_discovery_card", AcceptedSteps::one, 1},
    {"synthesize_personas", AcceptedSteps::one, 2},
    {"confirm_personas_stage", AcceptedSteps::one, 2},
    {"reopen_personas_stage", AcceptedSteps::one, 2},
    {"select_persona_candidate", AcceptedSteps::one, 2},
    {"choose_persona_focus", AcceptedSteps::one, 2},
    {"iterate_single_persona", AcceptedSteps::one, 2},
    {"generate_persona_photo", AcceptedSteps::one, 2},
    {"upload_persona_photo", AcceptedSteps::one, 2},
    {"delete_persona_photo", AcceptedSteps::one, 2},
    {"regenerate_hmw", AcceptedSteps::one, 2},
    {"choose_hmw", AcceptedSteps::one, 2},
    {"ideas_phase", AcceptedSteps::one, 3},
    {"ideas_seed", AcceptedSteps::one, 3},
    {"ideas_scamper_method", AcceptedSteps::one, 3},
    {"ideas_vote", AcceptedSteps::one, 3},
    {"ideas_select_winner", AcceptedSteps::one, 3},
    {"regenerate_idea_suggestions", AcceptedSteps::one, 3},
    {"upload_crazy8_sheet", AcceptedSteps::one, 3},
    {"upload_top3_photo", AcceptedSteps::one, 3},
    {"upload_top3_combined_photo", AcceptedSteps::one, 3},
    {"generate_top3_idea_cards", AcceptedSteps::one, 3},
    {"update_top3_card", AcceptedSteps::one, 3},
    {"select_top3_idea_card", AcceptedSteps::one, 3},
    {"set_prototype_config", AcceptedSteps::one, 4},
    {"select_prototype_type", AcceptedSteps::one, 4},
    {"select_prototype_version", AcceptedSteps::one, 4},
    {"upload_prototype_image", AcceptedSteps::one, 4},
    {"delete_prototype_version", AcceptedSteps::one, 4},
    {"select_plexa_version", AcceptedSteps::one, 4},
    {"delete_plexa_version", AcceptedSteps::one, 4},
    {"select_ppt_version", AcceptedSteps::one, 4},
    {"delete_ppt_version", AcceptedSteps::one, 4},
    {"update_ppt_slides", AcceptedSteps::one, 4},
    {"regenerate_ppt_slides", AcceptedSteps::one, 4},
    {"infer_storyboard_frame", AcceptedSteps::one, 4},
    {"regenerate_storyboard_frames", AcceptedSteps::one, 4},
    {"translate_storyboard_prompts", AcceptedSteps::one, 4},
    {"update_storyboard_frames", AcceptedSteps::one, 4},
    {"update_storyboard_panels", AcceptedSteps::one, 4},
    {"approve_storyboard", AcceptedSteps::one, 4},
    {"select_storyboard_version", AcceptedSteps::one, 4},
    {"delete_storyboard_version", AcceptedSteps::one, 4},
    {"confirm_test_materials", AcceptedSteps::one, 5},
    {"save_feedback_grid", AcceptedSteps::one, 5},
    {"resynthesize_feedback", AcceptedSteps::one, 5},
}};

inline constexpr std::string_view kUnsupportedAction = "不支持的操作：{}";
inline constexpr std::string_view kInvalidStepIndex = "无效的步骤编号";
inline constexpr std::array<std::string_view, 6> kQuoteMarks = {"\"", "'", "“", "”", "「", "」"};
inline constexpr std::array<std::string_view, 8> kSentenceEnds = {"\n", "!", ";", "?", "！", "；", "？", "。"};
inline constexpr std::array<std::string_view, 6> kLongSentenceEnds = {"\n", "!", "?", "。", "！", "？"};
inline constexpr std::string_view kPersonaGenderDetail = "/details/性别";
inline constexpr std::string_view kPersonaAgeDetail = "/details/年龄";
inline constexpr std::string_view kPersonaRoleDetail = "/details/职位";
inline constexpr std::string_view kCurrentInterviewee = "当前受访者";
inline constexpr std::string_view kIntervieweeFieldPointer = "/steps/1/fields/访谈对象";
inline constexpr std::string_view kIntervieweeFallback = "受访者";
inline constexpr std::array<std::string_view, 9> kDocumentTextPointers = {"/steps/2/personaDetails/姓名", "/steps/2/fields/画像名称", "/steps/2/fields/目标用户", "/steps/2/fields/具体场景", "/steps/2/personaDetails/性别", "/steps/2/personaDetails/年龄", "/steps/2/personaDetails/职位", "/steps/4/prototypeStyle", "/steps/4/pptStyle"};
inline constexpr std::string_view kMissingFieldName = "缺少字段名称";
inline constexpr std::string_view kDefaultPhotoName = "线下白板与便利贴照片.jpg";
inline constexpr std::string_view kDefaultActivityTitle = "小组限时讨论";
inline constexpr std::string_view kMissingPhoto = "缺少照片数据";
inline constexpr std::string_view kPhotoTooLarge = "照片体积超过 16 MB，请压缩后重试";
inline constexpr std::string_view kUploadNoteValue = "📷 已上传线下白板/便利贴照片：{}";
inline constexpr std::string_view kUploadNoteReply = "已归档小组线下白板与便利贴照片！AI 正在后台识别照片中的文字与便利贴要点，你可以继续上传或进入下一步。";
inline constexpr std::string_view kRoundVisionPrompt = "请识别这张白板/便利贴照片中的所有文字内容，重点提取关键要点，不要遗漏任何一张便利贴。";
inline constexpr std::string_view kTopicField = "本轮命题";
inline constexpr std::string_view kCandidateMissing = "候选命题不存在";
inline constexpr std::string_view kChooseTopicNoteValue = "选用命题 {}";
inline constexpr std::string_view kChooseTopicNoteReply = "已确认本轮命题，右侧已生成问题方向卡（1-1），并解锁第 02 步「共情用户」。";
inline constexpr std::string_view kCandidatesNoteFeedback = "🔄 结合新想法迭代三个候选命题：{}";
inline constexpr std::string_view kCandidatesNote = "🔄 重新生成三个候选命题";
inline constexpr std::string_view kCandidatesReplyByModel = "已结合最新上下文与你的想法重新生成 3 个候选命题，请从下方挑选或继续迭代。";
inline constexpr std::string_view kCandidatesReplyBuiltIn = "已根据当前信息重新生成 3 个候选命题，请从下方重新挑选或继续补充自拟命题。";
inline constexpr std::string_view kQuestionsField = "想问的问题";
inline constexpr std::string_view kNoGuideDraft = "尚未生成访谈提纲草稿";
inline constexpr std::string_view kConfirmGuideNoteValue = "确认访谈提纲 V{}";
inline constexpr std::string_view kConfirmGuideNoteReply = "访谈提纲（2-1）已确认！现在可以点击「+ 新建访谈对象」，为每位受访者录音或上传访谈资料，并制作对应的用户发现卡。";
inline constexpr std::string_view kGuideNoteFeedback = "🔄 结合新想法迭代访谈提纲：{}";
inline constexpr std::string_view kGuideNote = "🔄 重新生成访谈提纲问题";
inline constexpr std::string_view kGuideNoteReply = "已结合你的新想法与上下文重新优化访谈提纲（主要问题与扩展问题），右侧 2-1 访谈提纲已同步更新。";
inline constexpr std::string_view kNumberedInterviewee = "受访者 {}";
inline constexpr std::string_view kAddInterviewNoteValue = "新增第 {} 场访谈（{}）";
inline constexpr std::string_view kAddInterviewNoteReply = "已开启第 {} 场访谈（{}），录音区与发现卡已重置为空白，原有访谈与发现卡已完整保留。";
inline constexpr std::string_view kMissingInterviewId = "缺少访谈 ID";
inline constexpr std::string_view kEmptyRecording = "访谈录音记录不能为空";
inline constexpr std::string_view kQuotePrompt = "请从以下真实访谈记录中提炼 3 到 5 句最具代表性的受访者原话（严格忠实于原文，不要编造未说过的句子）：\n- 本轮命题：{}\n- 受访对象：{}\n- 访谈记录：{}";
inline constexpr std::string_view kRecordingNoteValue = "提交访谈录音记录（{}）";
inline constexpr std::string_view kRecordingNoteReply = "已从访谈记录中提炼出 {} 条代表性受访者原话。请在下方点选最打动你的一句引言，再补充当时情境描述。";
inline constexpr std::string_view kHintNeedsTranscript = "请先为当前受访者录音，或上传/粘贴访谈录音文本，再点魔法棒获取灵感提示。";
inline constexpr std::string_view kHintSystem = "You are a Design Thinking empathy coach. Return valid JSON with keys `quote` and `reason` in Chinese.";
inline constexpr std::string_view kHintPrompt = "你是设计思维共情教练。学生正在给受访者「{}」制作用户发现卡（主题：{}）。\n以下是访谈原始记录：\n\"\"\"\n{}\n\"\"\"\n\n请帮学生挑出【最能反映用户真实情绪、卡点或深层需求的 1 句受访者原话】，并用启发式的语气向零基础学生解释【为什么这句话最重要】（60-100字，引导他思考背后的需求，不要直接替他写完整发现卡）。\n请严格返回 JSON：{\"quote\":\"受访者原话\",\"reason\":\"为什么选这一句的启发式解释\"}";
inline constexpr std::string_view kHintReasonDefault = "这句话直接暴露了用户在真实情境里的具体困扰或情绪波动——你可以顺着这句话追问：他当时为什么会这样说？背后真正想完成什么事？";
inline constexpr std::string_view kSelectQuoteEmpty = "请选择一句有效的受访者引言";
inline constexpr std::string_view kSelectQuoteNoteValue = "选用受访者引言：「{}」";
inline constexpr std::string_view kSelectQuoteNoteReply = "已将该引言填入右侧人物发现卡（2-2）。请继续补充或核对「当时情境」与现场照片。";
inline constexpr std::string_view kDescriptionNoteValue = "更新当时情境与行为描述";
inline constexpr std::string_view kDescriptionNoteReply = "右侧人物发现卡（2-2）已实时更新！你可以继续点击「+ 新增一场访谈」采访下一位受访者，或点击「确认本步成果」。";
inline constexpr std::string_view kCardIncomplete = "请至少填写「用户引言」和「学生的观察」后再保存发现卡。";
inline constexpr std::string_view kCardNoteValue = "保存用户发现卡（{}）";
inline constexpr std::string_view kCardNoteReply = "已保存「{}」的用户发现卡并同步到右侧！目前共完成 {} 张用户发现卡，你可以继续「+ 新建访谈对象」，或直接确认全部发现卡进入第 03 步。";
inline constexpr std::string_view kPersonaIdPrefix = "per-";
inline constexpr std::array<std::string_view, 6> kPersonaProfile0 = {"高频刚需核心型", "每天都会遇到该痛点，最渴望省心直接的解决方式", "降低操作门槛并快速完成核心任务", "日常高频使用场景", "现有工具步骤繁琐且缺少即时反馈", "3步内轻松完成目标并获得安心感"};
inline constexpr std::array<std::string_view, 6> kPersonaProfile1 = {"谨慎观望痛点型", "曾多次尝试现有方案但受挫，对信任感和容错率要求高", "获得清晰引导与可信赖的同伴/家人支持", "遇到突发困扰或不确定情境时", "信息不透明导致犹豫不敢下手", "每一步都有明确反馈与兜底保障"};
inline constexpr std::array<std::string_view, 6> kPersonaProfile2 = {"深度协同拓展型", "不仅自己使用，还希望带动身边人共同参与或长期坚持", "建立持续激励机制与社区/团队协同体验", "多人互动或长期养成习惯场景", "缺乏持续动力与协同工具", "形成正向循环并乐于分享推荐"};
inline constexpr std::array<std::string_view, 6> kPersonaProfile3 = {"边缘特殊情境型", "在时间紧、光线差或行动不便等极限条件下需要无障碍支持", "单手/语音极简操作与零学习成本体验", "外出、夜间或紧急突发场景", "传统交互在特殊场景下完全失效", "任何环境下都能 1 秒触发有效帮助"};
inline constexpr std::string_view kDefaultTargetUser = "核心用户";
inline constexpr std::string_view kDefaultProblem = "日常痛点";
inline constexpr std::string_view kAnonymousInterviewee = "匿名";
inline constexpr std::string_view kEvidenceInterviewLine = "受访者{}（{}）：原话「{}」；情境：{}；行为：{}";
inline constexpr std::string_view kEvidenceFieldsLine = "受访者1：原话「{}」；情境：{}";
inline constexpr std::string_view kEvidenceProjectLine = "项目主题：{}；目标用户：{}；问题：{}";
inline constexpr std::string_view kAppendPersonaNote = "注意：请生成 1 个与已有画像（{}）完全不同角度的细分典型用户画像。";
inline constexpr std::string_view kPersonaNameJoiner = "、";
inline constexpr std::string_view kSynthesisPrompt = "请基于以下设计思维项目定义与访谈证据，综合提炼 {} 个真实可信、且**全部严格属于【核心目标用户】群体内部**的细分候选用户画像（中文，每个画像侧重不同细分场景或痛点）：\n【项目主题】{}\n【核心目标用户（硬性约束：全部 {} 个画像都必须属于此人群，禁止偏离到无关人群）】{}\n【核心待解决问题】{}\n【访谈证据】\n{}\n重要规则：\n1. 全部 {} 个候选画像的身份（role）、年龄（age）和场景（scene）必须严格符合「{}」这一目标群体，只是在该群体内部体现不同的行为习惯、使用频次或痛点侧重。\n2. 请返回 JSON 对象 {\"personas\": [...]}，严格包含 {} 项，每项包含：name（只写中国人的姓名或称呼，不要带标签）、tagline（4-8 字细分特征标签）、gender（男或女）、age（与目标用户「{}」相符的真实年龄，如「22岁」「35岁」）、role（具体身份与职业，必须属于「{}」）、summary（40字以内一句话定位）、coreNeed、scene、barrier、outcome。每个画像必须是不同的中国人。";
inline constexpr std::string_view kPersonaDisplayName = "{} · {}";
inline constexpr std::string_view kBuiltInPersonaName = "典型用户{}";
inline constexpr std::string_view kBuiltInPersonaDisplay = "典型用户{} · {}";
inline constexpr std::string_view kBuiltInPersonaSummary = "围绕「{}」的{}典型用户：{}";
inline constexpr std::string_view kDefaultPersonaName = "典型用户";
inline constexpr std::string_view kSynthesisNoteValue = "基于访谈综合生成 {} 个候选用户画像";
inline constexpr std::string_view kAppendNoteValue = "追加 1 个细分候选用户画像";
inline constexpr std::string_view kSynthesisNoteReply = "已综合前序访谈证据生成共 {} 个用户画像并全部平铺展示！可在每张画像卡内生成/上传照片或点击「迭代此画像」打磨细节，满意后点击「确认用户画像」。";
inline constexpr std::string_view kConfirmPersonasNoteValue = "确认用户画像，进入 HMW 问题定义";
inline constexpr std::string_view kConfirmPersonasNoteReply = "用户画像已确认！现在进入第二阶段：请基于以上用户画像，用「我们如何能够……」写下一条 HMW 问题原稿，我会提供 3 个开放式改写供小组定稿。";
inline constexpr std::string_view kFocusNoteValue = "确认画像侧重点 · {}";
inline constexpr std::string_view kFocusNoteReply = "已生成 A1 横版用户画像卡（3-1）。请继续核对字段并发送「HMW 原稿：……」。";
inline constexpr std::string_view kIterateInputMissing = "请先选择要迭代的用户画像并输入或录音讨论意见";
inline constexpr std::string_view kPersonaNotFound = "未找到该候选用户画像";
inline constexpr std::string_view kIteratePromptIntro = "请根据小组针对单个用户画像的修改意见，定向迭代优化以下用户画像（必须真实采纳修改意见并体现到对应字段中，中文输出）：";
inline constexpr std::string_view kIteratePromptPersona = "【原画像】";
inline constexpr std::string_view kIteratePromptFeedback = "【小组讨论与迭代意见】";
inline constexpr std::string_view kIteratePromptAnswer = "请输出更新后的 JSON（name 只写中国人姓名或称呼，tagline 为 4-8 字类型标签，另含 gender, age, role, summary, coreNeed, scene, barrier, outcome）。";
inline constexpr std::string_view kIteratedSummary = "{}（迭代补充：{}）";
inline constexpr std::string_view kIterationFocus = "{}（结合讨论：{}）";
inline constexpr std::string_view kIterateNoteValue = "🎙 讨论并迭代画像「{}」（V{}）";
inline constexpr std::string_view kIterateNoteReply = "已结合小组讨论意见将画像「{}」迭代至 V{}，并同步刷新右侧 A1 用户画像卡（3-1）！";
inline constexpr std::string_view kPortraitWoman = "modern Chinese woman";
inline constexpr std::string_view kPortraitMan = "modern Chinese man";
inline constexpr std::string_view kPortraitPerson = "modern Chinese person";
inline constexpr std::string_view kPortraitAge = "{}-year-old ";
inline constexpr std::string_view kPortraitPrompt = "Realistic candid editorial portrait photograph of a {}{} living in modern China (role: {}, setting: {}), wearing modern everyday casual or workplace attire, warm authentic expression, natural indoor daylight, 35mm DSLR photography, realistic skin texture, shallow depth of field, strictly no hanfu, no traditional costume, no cartoon, no text.";
inline constexpr std::string_view kPortraitMissing = "FLUX.2 Klein 4B 未返回有效肖像数据";
inline constexpr std::string_view kHmwDraftTemplate = "我们如何帮助{}在{}克服{}，从而{}？";
inline constexpr std::string_view kHmwNoteFeedback = "🔄 结合新想法迭代三个 HMW 选项：{}";
inline constexpr std::string_view kHmwNote = "🔄 重新生成三个 HMW 改写选项";
inline constexpr std::string_view kHmwNoteReply = "已结合最新上下文为你重新生成 3 个不同切入角度的开放式 HMW 改写版本，请在上方挑选最贴合的一条（或保留学生原稿）。";
inline constexpr std::string_view kHmwMissing = "请先选择或输入一条有效的 HMW 问题定义";
inline constexpr std::string_view kChooseHmwNoteValue = "选定本轮 HMW：{}";
inline constexpr std::string_view kChooseHmwNoteReply = "已定稿本轮 HMW：「{}」。右侧已同步 HMW 卡（3-2），核对无误后点击「确认本步成果」解锁第 04 步创意发散！";
inline constexpr std::string_view kPhaseStart = "start";
inline constexpr std::string_view kPhaseScamper = "scamper";
inline constexpr std::string_view kPhaseUsage = "usage";
inline constexpr std::string_view kWinnerNoteValue = "选定胜出点子：{}";
inline constexpr std::string_view kWinnerNoteReply = "已选定「{}」作为本轮收敛方案！接下来请用大白话写下「用户怎么一步步用这个方案」——例如：第 1 步怎么打开或遇到什么 → 第 2 步点哪里或怎么操作 → 第 3 步得到什么结果（写 3–4 步即可）。";
inline constexpr std::string_view kSketchJoiner = "；";
inline constexpr std::string_view kIdeaProposalFirst = "轻量化社区互助服务：围绕「{}」设计低门槛的线下触点与明确指引";
inline constexpr std::array<std::string_view, 2> kIdeaProposalsOthers = {"陪伴式数字+实体融合工具：把复杂流程拆成 3 步直观反馈", "邻里共创激励机制：让用户与家人/志愿者共同参与并实时可见进展"};
inline constexpr std::string_view kIdeaPrompt = "请围绕以下 HMW 问题与已有创意草图，结合用户补充的新想法，提出 3 个差异化的、落地可执行的创新方案点子（每条 20-55 字，说明帮谁、怎么做）：\n- HMW：{}\n- 已有草图：{}\n- 补充上下文与新想法：{}";
inline constexpr std::string_view kIdeaNoteFeedback = "🔄 结合新想法迭代三个创意方案：{}";
inline constexpr std::string_view kIdeaNote = "🔄 生成三个创意方案选项";
inline constexpr std::string_view kIdeaNoteReply = "已结合最新想法生成 3 个不同方向的创意方案选项，你可以一键加入速写池或继续迭代。";
inline constexpr std::string_view kTop3CombinedName = "Top3最佳创意合照.jpg";
inline constexpr std::string_view kCrazy8MissingPhoto = "缺少 Crazy 8s 照片数据";
inline constexpr std::string_view kTop3MissingPhoto = "缺少 Top 3 合照数据";
inline constexpr std::string_view kOneSentenceIdea = "{}：{}";
inline constexpr std::array<std::string_view, 4> kTop3Step3Fields = {"一句话点子", "使用过程", "怎么测试", "最想验证什么"};
inline constexpr std::string_view kPhaseReady = "ready";
inline constexpr std::array<std::string_view, 2> kTop3Step4Fields = {"原型用途", "原型说明"};
inline constexpr std::string_view kTop3Purpose = "围绕「{}」验证：{}";
inline constexpr std::string_view kTop3Description = "{}：{}";
inline constexpr std::string_view kTop3SelectNoteValue = "✓ 选定创意「{}」进入原型制作";
inline constexpr std::string_view kTop3SelectNoteReply = "已将「{}」定稿至右侧点子描述单（4-1），并自动同步导入至第 05 步原型制作！";
inline constexpr std::array<std::string_view, 3> kPrototypeForms = {"界面草图原型", "实物/服务流程原型", "九宫格故事板原型"};
inline constexpr std::string_view kFormSentencePicture = "可点击「用本地 SD 1.5 + LCM 生成原型主图」或上传手绘原型照片，完成后点击确认本步。";
inline constexpr std::string_view kFormSentenceStoryboard = "已生成九宫格故事板分镜草稿，请核对并点击「确认故事板」或用本地 SD 1.5 + LCM 生成分镜图。";
inline constexpr std::string_view kPrototypePhotoName = "第05步-原型草图.jpg";
inline constexpr std::string_view kPrototypePhotoCaption = "原型展示图";
inline constexpr std::string_view kFormNoteValue = "选定原型形式：{}";
inline constexpr std::string_view kFormNoteReply = "已选定「{}」。{}";
inline constexpr std::string_view kVersionNoteValue = "选定原型版本 V{} 作为最终输出产物";
inline constexpr std::string_view kVersionNoteReply = "已将原型 V{} 锁定至右侧原型说明卡（5-1）！核对无误后即可点击「确认本步成果」进入第 06 步测试。";
inline constexpr std::string_view kPlexaScenario = "3d-plexa";
inline constexpr std::string_view kPlexaCaptionWithNote = "3D 实体建模原型 V{}（Plexa + Tevo3D · 含 GLB / STL 可 3D 打印文件）：{}";
inline constexpr std::string_view kPlexaCaption = "3D 实体建模原型 V{}（Plexa + Tevo3D · 含四视图工程预览与 GLB / STL 交付文件）";
inline constexpr std::string_view kPlexaNoteValue = "选定 3D 实体原型 V{} 作为最终交付产物";
inline constexpr std::string_view kPlexaNoteReply = "已将 3D 实体原型 V{} 锁定至右侧原型展示板（5-1）！核对无误后即可点击「确认本步成果」进入第 06 步测试。";
inline constexpr std::string_view kDefaultStoryLang = "zh";
inline constexpr std::string_view kEnglishLang = "en";
inline constexpr std::string_view kStoryIterateNoteValue = "🔄 迭代 {} 步分镜故事线：{}";
inline constexpr std::string_view kStoryIterateNoteReply = "已结合你的新想法重新规划了 {} 格故事板分镜与生图提示词。";
inline constexpr std::string_view kTranslateDefaultStyle = "storyboard";
inline constexpr std::string_view kPanelsMissing = "缺少故事板分镜数组";
inline constexpr std::string_view kApproveNoteValue = "确认九宫格故事板";
inline constexpr std::string_view kApproveNoteReply = "九宫格故事板已定稿并同步至右侧原型说明卡（5-1），核对无误后即可点击「确认本步成果」进入第 06 步测试！";
inline constexpr std::array<std::string_view, 5> kFeedbackFields = {"测试目标", "现场反馈", "测试发现", "本轮改进", "优先改进项"};
inline constexpr std::string_view kTestGoalMissing = "请先确认测试目标";
inline constexpr std::string_view kMaterialsNoteValue = "确认并导出测试材料";
inline constexpr std::string_view kMaterialsNoteReply = "右侧已生成测试问题清单（6-1）与空白四格反馈表（6-2）。完成现场测试后，请提交「现场反馈」与「本轮改进」。";
inline constexpr std::array<std::string_view, 4> kGridLines = {"有效亮点：{}", "痛点卡点：{}", "用户疑问：{}", "新想法：{}"};
inline constexpr std::string_view kGridLineJoiner = "；";
inline constexpr std::string_view kExtraFeedbackNoteValue = "补充测试反馈想法：{}";
inline constexpr std::string_view kExtraFeedbackNoteReply = "已记录你的补充想法，正在重新归纳四格测试反馈表。";
inline constexpr std::string_view kRegroupNoteValue = "🔄 重新整理四格反馈表";
inline constexpr std::string_view kRegroupReplyByModel = "已结合最新想法与现场反馈重新整理四格反馈表，右侧卡片已同步更新。";
inline constexpr std::string_view kRegroupReplyBuiltIn = "已根据当前现场反馈重新整理四格反馈表，右侧卡片已同步更新。";

} // namespace zarn::action_text
