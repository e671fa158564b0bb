/*
 * Constants over string literals: they need no construction at start-up and stay valid for the
 * whole run. Plain texts are used as they stand, while templates depend on callers passing their
 * values in slot order, so moving or adding a slot means changing the caller too. The test's
 * prompt pieces are joined end to end, which makes their leading and trailing blanks and
 * punctuation part of the result.
 */
#pragma once
// The fixed texts of image generation, as clients and the engines see them. The "{}" slots are
// filled in order (fill_template).
#include <string_view>

namespace zarn::image_text {

// Stands in as the test reply's model when the picture result names none.
inline constexpr std::string_view kModelLabel = "FLUX.2 Klein 4B Q4 (stable-diffusion.cpp)";
inline constexpr std::string_view kFluxDevice = "CPU/Vulkan";
inline constexpr std::string_view kModelFilesMissing = "尚未下载 FLUX.2 Klein 4B Q4 模型权重，请先在右上角「模型管理」中按需下载（约 5.06 GB）。";
inline constexpr std::string_view kRuntimeMissing = "未检测到 stable-diffusion.cpp (sd-cli) 运行时，请更新至最新安装包或检查 sdcpp-runtime 目录。";
inline constexpr std::string_view kTaskFailed = "{} 任务异常：{}";
inline constexpr std::string_view kStartFailed = "启动 stable-diffusion.cpp 失败：{}";
inline constexpr std::string_view kRunFailed = "stable-diffusion.cpp 运行异常：{}";
inline constexpr std::string_view kStopped = "已停止生成";
inline constexpr std::string_view kReadOutputFailed = "读取 {} 输出图失败：{}";
inline constexpr std::string_view kGenerationFailed = "{} 生图失败 ({}): {}";
inline constexpr std::string_view kExitCodePrefix = "exit code: ";
inline constexpr std::string_view kStatusModel = "FLUX.2 Klein 4B Q4 (stable-diffusion.cpp · 4 步极速)";
// Serves twice in image_engine_status: as the device field and as the value for
// kStatusReadyTemplate's slot.
inline constexpr std::string_view kStatusDevice = "Vulkan / CPU";
inline constexpr std::string_view kStatusReadyTemplate = "FLUX.2 Klein 4B Q4 (stable-diffusion.cpp · {}) 已就绪 · 4 步极速生图";
// For weights without a runtime; kStatusWeightsMissing is the reverse case.
inline constexpr std::string_view kStatusRuntimeMissing = "已检测到 FLUX.2 Klein 4B Q4 模型权重，但缺少 stable-diffusion.cpp (sd-cli) 运行时，请更新至最新安装包。";
inline constexpr std::string_view kStatusNothing = "尚未检测到 stable-diffusion.cpp 运行时与 FLUX.2 Klein 4B Q4 权重，请更新安装包并在「模型管理」中下载 FLUX.2 模型。";
inline constexpr std::string_view kStatusWeightsMissing = "尚未下载 FLUX.2 Klein 4B Q4 模型权重，请前往右上角「模型管理」下载（约 5.06 GB）。";
inline constexpr std::string_view kTestStage = "正在加载本地生图模型并生成 512×512 测试图…";
inline constexpr std::string_view kTestJobFailed = "生图测试失败";
inline constexpr std::string_view kPrototypeJobFailed = "生图任务执行失败";
inline constexpr std::string_view kSlideJobFailed = "PPT 配图生成失败";
inline constexpr std::string_view kFrameJobFailed = "分镜生图任务执行失败";
// The demand for the prompt alone matters because clean_test_answer trims just the ends: a remark
// before or after the prompt would go into the picture prompt.
inline constexpr std::string_view kTestIllustrationSystem = "You are a visual art director for FLUX.2 image generation. Convert the given design-thinking project title into ONE concise English editorial illustration prompt (35-65 words). Concrete visual subjects, environment, objects, and people MUST directly depict the project title's real-world domain. Style: modern colorful editorial illustration, warm natural lighting, clean composition, full-bleed artwork, strictly NO text, NO letters, NO logos. Output ONLY the English prompt.";
// Nothing stands between the second slot and "Write", since the tag line brings its own blank.
// Title "Bike" with tag "city" gives "Project title: Bike", a line break, then "Tags: city. Write
// the English..."; with no tags the second line starts at "Write".
inline constexpr std::string_view kTestUserTemplate = "Project title: {}\n{}Write the English visual illustration prompt:";
inline constexpr std::string_view kTestTagLineTemplate = "Tags: {}. ";
// Repeats the ban on text behind the LLM's answer, so the picture prompt carries it even when the
// answer leaves it out.
inline constexpr std::string_view kTestSuffixTemplate = "{}, modern colorful editorial illustration, rich vibrant scene, full-bleed cover artwork, warm natural lighting, no text, no watermark";
// Title "Bike" and tag "city" end up as: ...the real-world scene of "Bike" (Tags: city. concrete
// subject matter and environment matching "Bike"), warm natural lighting...
inline constexpr std::string_view kTestFallbackStart = "Modern colorful editorial illustration vividly depicting the real-world scene of ";
inline constexpr std::string_view kTestFallbackMiddle = "concrete subject matter and environment matching ";
inline constexpr std::string_view kTestFallbackEnd = "), warm natural lighting, full-bleed design portfolio cover artwork, edge-to-edge color, no text, no watermark";
// Used when the body has neither title nor prompt.
inline constexpr std::string_view kTestDefaultPrompt = "A clean minimalist outline illustration drawn entirely with thin, uniform black ink lines on a pure white background. All outlined shapes have plain white interiors, with broad white negative space. A ceramic coffee cup and an open sketchbook resting on a simple wooden table beside a window, clean contours and open white space.";
// Opens with its own semicolon, so it can directly follow a text.
inline constexpr std::string_view kPrototypePhotoSuffix = "；电影感真实生活广角摄影，24mm自然光，丰富真实场景细节";
inline constexpr std::string_view kPrototypeSubjectPrefix = "an interactive UI interface prototype and user interaction flow for: ";
inline constexpr std::string_view kPrototypeSubjectDefault = "a human-centered interactive UI prototype interface and user flow";
// Ends in a colon and a blank, and kPrototypeSketchClosing begins with a full stop, so a subject
// placed between the two needs no punctuation of its own.
inline constexpr std::string_view kPrototypeSketchOpening = "Minimalist hand-drawn black 2B graphite pencil line sketch on clean blank white sketchbook paper: ";
inline constexpr std::string_view kPrototypeSketchClosing = ". Quick 10-second industrial designer concept doodle using very few crisp loose thin dark-grey pencil contour lines, simplified outline human figure and simple geometric product outline, uncolored monochrome line drawing, pure white paper background with generous 75% empty white space, clean storyboard single scene.";
inline constexpr std::string_view kPrototypePurposeTemplate = "验证「{}」核心交互与体验";
inline constexpr std::string_view kPrototypeCaptionNoteTemplate = "SD 1.5 + LCM 生成原型 V{}（{} / {}）：{}";
inline constexpr std::string_view kPrototypeCaptionTemplate = "SD 1.5 + LCM 生成原型 V{}（场景：{} · 风格：{}）";
inline constexpr std::string_view kPrototypeNoteIterTemplate = "🎨 SD 迭代原型 V{}：{}";
inline constexpr std::string_view kPrototypeNoteTemplate = "🎨 使用本地 SD 1.5 + LCM 生成原型 V{}（{} · {}）";
inline constexpr std::string_view kPrototypeReplyTemplate = "已由本机 SD 1.5 + LCM 生成原型 V{}（耗时 {:.1} 秒），右侧原型展示板（5-1）已自动更新！你可以在下方继续发消息微调画面（如改风格、加模块），或在版本画廊中选择最满意的一版作为最终产物。";
inline constexpr std::string_view kTestDevice = "Local GPU/CPU";
inline constexpr std::string_view kTestPassedTemplate = "{} 生图测试通过！";

} // namespace zarn::image_text
