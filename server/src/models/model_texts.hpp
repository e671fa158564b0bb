#pragma once
// The fixed texts of the model catalog, the hardware profile and the downloads: shown to the user
// as they are.
#include <string_view>

namespace zarn::model_text {

// clang-format off
// Catalog rows.
inline constexpr std::string_view kSize9b = "约 6.6 GB";
inline constexpr std::string_view kSize4b = "约 3.4 GB";
inline constexpr std::string_view kSize4bMlx = "约 4.0 GB";
inline constexpr std::string_view kSizeSenseVoice = "已内置 · 约 165 MB";
inline constexpr std::string_view kSizeTts = "约 840 MB";
inline constexpr std::string_view kSizePlexa = "已内置 · 1.7 MB";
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
inline constexpr std::string_view kTierHighSummary =
    "检测到本机为 {} · {} GB 内存，算力充裕。推荐安装 Qwen3.5 9B（文本）+ Qwen3-TTS Q5_K（语音播报）+ FLUX.2 Klein 4B Q4（图片）全套旗舰本地模型。";
inline constexpr std::string_view kTierBalancedSummary =
    "检测到本机为 {} · {} GB 内存，推荐安装 {}（文本）+ Qwen3-TTS Q5_K（语音播报）+ FLUX.2 Klein 4B Q4（图片）均衡组合。";
inline constexpr std::string_view kSmallModelText = "Qwen3.5 4B（约 3.4 GB）";
inline constexpr std::string_view kTierLightSummary =
    "检测到本机为 {} · {} GB 内存，推荐安装 {}（文本）+ Qwen3-TTS Q5_K（语音播报）+ FLUX.2 Klein 4B Q4（图片）组合。";

// Routes, downloads and the catalog listing.
inline constexpr std::string_view kModelNotFound = "未找到模型：{}";
inline constexpr std::string_view kPreparing = "准备连接…";
inline constexpr std::string_view kDownloadFailed = "下载 {} 失败：{}";
inline constexpr std::string_view kDownloadHttp = "下载 {} 返回 HTTP {}";
inline constexpr std::string_view kReadInterrupted = "读取 {} 中断：{}";
inline constexpr std::string_view kPlexaLocalPath = "内置 Plexa 0.4.4 + Tevo3D 模板库";
inline constexpr std::string_view kSenseVoiceLocalPath = "内置 SenseVoice-Small INT8 运行时";
// clang-format on

} // namespace zarn::model_text
