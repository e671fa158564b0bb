/*
 * Supplies the wording that the catalog, hardware profile, routes and installers put into replies
 * and progress records. The constants hold no logic: a caller passes one to fill_template with
 * values for its `{}` slots, which are filled in order. The number and order of slots is therefore
 * a contract with the callers, and a reworded text has to keep both. The object mirror also groups
 * several of these into tables, so that shared helpers can report in that source's words.
 */
#pragma once
// The fixed texts of the model catalog, the hardware profile and the downloads: shown to the user
// as they are.
#include <string_view>

namespace zarn::model_text {

// clang-format off
// Catalog rows.
inline constexpr std::string_view kSize9b = "约 6.6 GB";
// The same size is written out again in kDesc4b and kSmallModelText; change them together.
inline constexpr std::string_view kSize4b = "约 3.4 GB";
inline constexpr std::string_view kSize4bMlx = "约 4.0 GB";
inline constexpr std::string_view kSizeSenseVoice = "已内置 · 约 165 MB";
inline constexpr std::string_view kSizeTts = "约 840 MB";
inline constexpr std::string_view kSizePlexa = "已内置 · 1.7 MB";
// The three files of kFluxFiles add up to 5,437,805,780 bytes, which is 5.06 when divided by 2^30.
// kDescFlux repeats the figure, so a changed file list touches both.
inline constexpr std::string_view kSizeFlux = "约 5.06 GB";
inline constexpr std::string_view kName9b = "Qwen3.5 9B · Q4_K_M";
inline constexpr std::string_view kLabelLlm = "文本大模型 (Ollama)";
inline constexpr std::string_view kDesc9b = "旗舰均衡推荐（Unsloth GGUF · 8K 上下文）· 约 6.6 GB";
inline constexpr std::string_view kDesc4b = "更低的内存和时延（Ollama 官方权重）· 约 3.4 GB";
inline constexpr std::string_view kDesc4bMlx = "Apple Silicon MLX 加速版 · 约 4.0 GB";
inline constexpr std::string_view kNameSenseVoice = "SenseVoice-Small INT8 (内置中英双语实时语音)";
inline constexpr std::string_view kLabelRealtimeVoice = "实时全双工离线语音";
inline constexpr std::string_view kDescSenseVoice = "已随安装包默认内置 · 100% 离线中英双语实时识别与打断 · 纯 CPU 毫秒级响应，无需下载";
inline constexpr std::string_view kNameTts = "Qwen3-TTS Q5_K (开源神经中文语音 · 默认 TTS)";
inline constexpr std::string_view kLabelTts = "开源神经语音播报";
inline constexpr std::string_view kDescTts = "需用户按需下载 · 开源离线中英双语神经语音播报（9 款高保真音色 · Apache 2.0，下载后作为默认语音播报引擎）";
inline constexpr std::string_view kNamePlexa = "Plexa + Tevo3D (内置 3D 实体建模引擎)";
inline constexpr std::string_view kLabelPlexa = "本地 3D 实体建模引擎";
inline constexpr std::string_view kDescPlexa =
    "已随安装包默认内置 · 1.7 MB 纯 Korv 零显卡 3D 建模（内置 8 款 Tevo3D 参数化模板 · 支持 GLB 与 3D 打印 STL 导出）";
inline constexpr std::string_view kNameFlux = "FLUX.2 Klein 4B Q4 (stable-diffusion.cpp · 4 步极速高清生图)";
inline constexpr std::string_view kLabelImage = "本地原型图片引擎";
inline constexpr std::string_view kDescFlux =
    "按需可选下载 · Black Forest Labs FLUX.2 Klein 4B Q4_K_M + Qwen3-4B 编码器 + FLUX.2 VAE · 由 stable-diffusion.cpp 4 步极速出图（无需 Python）· 约 5.06 GB";

// Hardware profile.
inline constexpr std::string_view kCpuBrandFallback = "{} {} ({} 核)";
inline constexpr std::string_view kGpuDefault = "本机 CPU / 独立显卡推理";
inline constexpr std::string_view kRoleLlm = "文本大模型";
inline constexpr std::string_view kRoleVoice = "语音模型";
inline constexpr std::string_view kVoiceReason = "开源离线中英双语神经语音播报（9 款高保真音色），作为系统默认 TTS 引擎，需按需下载。";
inline constexpr std::string_view kRoleImage = "图片模型";
inline constexpr std::string_view kTierHighLabel = "高配工作站";
inline constexpr std::string_view kTierHighModelReason = "大内存工作站首选 9B 旗舰模型，中文引导与六章报告撰写质量最佳。";
inline constexpr std::string_view kTierHighImageReason = "内存充裕，推荐 FLUX.2 Klein 4B Q4（4 步极速生成极简线条故事板与原型草图）。";
inline constexpr std::string_view kTierBalancedLabel = "均衡主流配置";
inline constexpr std::string_view kTierBalancedModelReason = "主流内存黄金档位，流畅响应且保证高质量中文工作坊引导。";
inline constexpr std::string_view kTierBalancedImageReason = "16GB 内存黄金搭配，4 步极速生成手绘铅笔原型草图，速度快、占用低。";
inline constexpr std::string_view kTierLightLabel = "轻量节能配置";
inline constexpr std::string_view kTierLightModelReason = "推荐 Qwen3.5 4B 轻量高效模型，兼顾流畅响应与高质量中文工作坊引导。";
inline constexpr std::string_view kTierLightImageReason =
    "推荐 FLUX.2 Klein 4B Q4（4 步极速出图，支持 CPU 卸载与瓦片解码，低内存也能稳定完成故事板与原型草图）。";
// Two slots, the machine and its memory in GB; the text model is spelled out here, while the two
// other summaries leave a third slot for it.
inline constexpr std::string_view kTierHighSummary =
    "检测到本机为 {} · {} GB 内存，算力充裕。推荐安装 Qwen3.5 9B（文本）+ Qwen3-TTS Q5_K（语音播报）+ FLUX.2 Klein 4B Q4（图片）全套旗舰本地模型。";
inline constexpr std::string_view kTierBalancedSummary =
    "检测到本机为 {} · {} GB 内存，推荐安装 {}（文本）+ Qwen3-TTS Q5_K（语音播报）+ FLUX.2 Klein 4B Q4（图片）均衡组合。";
// Brings its own size in brackets, so a sentence that takes it in a slot need not add one.
inline constexpr std::string_view kSmallModelText = "Qwen3.5 4B（约 3.4 GB）";
inline constexpr std::string_view kTierLightSummary =
    "检测到本机为 {} · {} GB 内存，推荐安装 {}（文本）+ Qwen3-TTS Q5_K（语音播报）+ FLUX.2 Klein 4B Q4（图片）组合。";

// Routes, downloads and the catalog listing.
inline constexpr std::string_view kModelNotFound = "未找到模型：{}";
inline constexpr std::string_view kPreparing = "准备连接…";
// The file goes first and the cause second. Swapped arguments would still fill the slots, giving a
// sentence that names the error as the file.
inline constexpr std::string_view kDownloadFailed = "下载 {} 失败：{}";
inline constexpr std::string_view kDownloadHttp = "下载 {} 返回 HTTP {}";
inline constexpr std::string_view kReadInterrupted = "读取 {} 中断：{}";
inline constexpr std::string_view kPlexaLocalPath = "内置 Plexa 0.4.4 + Tevo3D 模板库";
inline constexpr std::string_view kSenseVoiceLocalPath = "内置 SenseVoice-Small INT8 运行时";

// Installs.
inline constexpr std::string_view kNoEngineProgram =
    "本机尚未安装 Ollama 引擎：请先点击页面上方「下载并安装 Ollama」，安装完成后点击「下载模型」即可自动拉取。";
inline constexpr std::string_view kEngineStartFailed = "自动启动本机 Ollama 失败：{}";
// Not an error text: it tells the user that the install goes on from another source.
inline constexpr std::string_view kObjectMirrorFallback = "OSS 加速源暂不可用，切换备用源拉取 {}…";
inline constexpr std::string_view kCodeHostFallback = "GitHub 节点暂不可用，自动切换至 Ollama 官方源拉取 {}…";
// The port comes before the cause.
inline constexpr std::string_view kPullNoConnection = "无法连接本机 Ollama（端口 {}），请确认 Ollama 已运行：{}";
inline constexpr std::string_view kPullHttp = "Ollama 拉取失败 HTTP {}";
// Put in the record's current_file by the speech pack install, which sets the speed to 0 alongside
// it.
inline constexpr std::string_view kUnpacking = "正在解压 {}…";
inline constexpr std::string_view kUnpackFailed = "解压 Linux speech.cpp 运行时失败";
// For an archive that unpacked without error but did not contain the program; the extracted files
// are removed before this is returned.
inline constexpr std::string_view kNoSpeechProgram = "解压完成但未找到 speech 可执行文件";
inline constexpr std::string_view kNoBlobsDir = "无法创建 Ollama blobs 目录：{}";
inline constexpr std::string_view kNoManifestsDir = "无法创建 Ollama manifests 目录：{}";
inline constexpr std::string_view kOssConnected = "阿里云 OSS 极速节点已连接 · 准备下载 {}…";
// A blob is stored under a name made from its digest, so without a usable one the install ends
// here.
inline constexpr std::string_view kOssNoDigest = "OSS 模型清单缺少校验摘要";
// This and kOssHttp report a blob that comes as one piece; kOssPieceFailed and kOssPieceHttp take
// their place when it comes in several.
inline constexpr std::string_view kOssFailed = "OSS 下载失败：{}";
inline constexpr std::string_view kOssHttp = "OSS 返回 HTTP {} ({})";
// The object mirror uses this for two local faults: the partial file cannot be created, or its
// existing bytes cannot be read back for the digest.
inline constexpr std::string_view kCacheNotWritable = "无法写入本地模型缓存：{}";
inline constexpr std::string_view kOssDownloading = "阿里云 OSS 极速下载 · {}";
// Filled with the model, the piece number counted from 1 and the number of pieces: the first of
// three ends in "1/3".
inline constexpr std::string_view kOssPiece = "阿里云 OSS 极速下载 · {}（第 {}/{} 段）";
inline constexpr std::string_view kOssPieceFailed = "OSS 分片下载失败：{}";
inline constexpr std::string_view kOssPieceHttp = "OSS 分片返回 HTTP {} ({})";
inline constexpr std::string_view kOssStreamBroken = "OSS 下载流中断：{}";
inline constexpr std::string_view kWriteFailed = "写入本地模型文件失败：{}";
inline constexpr std::string_view kFlushFailed = "刷新模型缓存失败：{}";
// Expected size first, actual size second; kSizeMismatch and kDigestMismatch keep the same order.
inline constexpr std::string_view kOssSizeMismatch = "OSS 模型文件校验大小不一致（预期 {} 字节，实际 {} 字节）";
inline constexpr std::string_view kSaveBlobFailed = "保存 Ollama blob 失败：{}";
inline constexpr std::string_view kOssManifestFailed = "下载 OSS 模型清单失败：{}";
inline constexpr std::string_view kOssManifestHttp = "OSS 模型清单返回 HTTP {}";
inline constexpr std::string_view kWriteManifestFailed = "写入 Ollama 清单失败：{}";
inline constexpr std::string_view kOssDone = "✓ 已通过阿里云 OSS 极速安装 {}";
inline constexpr std::string_view kSpeedTesting = "正在测速对比 GitHub 加速节点与 Ollama 官方源（{}）…";
inline constexpr std::string_view kUseRegistry = "使用 Ollama 官方源";
// The winner's speed fills the first slot and the loser's the second, so the arguments trade
// places between this text and kSpeedCodeHostWins.
inline constexpr std::string_view kSpeedRegistryWins = "⚡ 测速胜出：Ollama ({} vs GitHub {})";
inline constexpr std::string_view kSpeedCodeHostWins = "⚡ 测速胜出：GitHub ({} vs Ollama {})";
// One slot, because the source that could not be reached has no speed to show.
inline constexpr std::string_view kSpeedCodeHostOnly = "⚡ 测速胜出：GitHub ({} · Ollama 不可达)";
inline constexpr std::string_view kSpeedRegistryOnly = "⚡ 测速胜出：Ollama ({} · GitHub 不可达)";
inline constexpr std::string_view kSpeedTimeout = "测速超时，自动回退 Ollama 官方源";
inline constexpr std::string_view kCodeHostConnected = "GitHub 加速节点已连接 · 准备下载 {}…";
// One text for two gaps in the index: a missing digest or missing part information.
inline constexpr std::string_view kCodeHostBadBlob = "GitHub 模型清单缺少校验摘要或分片信息";
inline constexpr std::string_view kCodeHostDownloading = "GitHub 加速下载 · {}";
inline constexpr std::string_view kCodeHostPiece = "GitHub 加速下载 · {}（第 {}/{} 段）";
inline constexpr std::string_view kSizeMismatch = "模型文件校验大小不一致（预期 {} 字节，实际 {} 字节）";
inline constexpr std::string_view kCodeHostDone = "✓ 已通过 GitHub 加速安装 {}";
inline constexpr std::string_view kCodeHostPartFailed = "GitHub 分片下载失败：{}";
inline constexpr std::string_view kCodeHostPartHttp = "GitHub 分片返回 HTTP {} ({})";
inline constexpr std::string_view kCodeHostStreamBroken = "GitHub 下载流中断：{}";
inline constexpr std::string_view kManifestFailed = "下载模型清单失败：{}";
inline constexpr std::string_view kManifestHttp = "模型清单返回 HTTP {}";
// Returned when no file is left after filtering, so a repository that holds files, but none with a
// wanted suffix, ends here as well.
inline constexpr std::string_view kHubNoFiles = "模型仓库未返回可下载文件。";
// The listing request itself failed; kHubListingHttp is for an answer outside 200 to 299.
inline constexpr std::string_view kHubListingFailed = "获取模型清单失败：{}";
inline constexpr std::string_view kHubListingHttp = "获取模型清单失败 HTTP {}";

// The server's own texts for the checks its installers add.
inline constexpr std::string_view kUnpackFailedBecause = "解压 Linux speech.cpp 运行时失败：{}";
inline constexpr std::string_view kDigestMismatch = "模型文件校验摘要不一致（预期 {}，实际 {}）";
// The slot names the first path found to lead outside the folder; that one path refuses the whole
// listing.
inline constexpr std::string_view kUnsafeRepoPath = "模型仓库文件路径不安全：{}";
// clang-format on

} // namespace zarn::model_text
