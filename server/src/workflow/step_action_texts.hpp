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

} // namespace zarn::action_text
