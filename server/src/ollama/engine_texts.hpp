/*
 * Keeps the wording apart from the code that picks it. Texts with "{}" are filled through
 * fill_template, with the values listed in the order of the marks, so changing their number or
 * order means changing the calls too.
 */
#pragma once
// The fixed texts of the LLM engine client, status, start and routes: shown to the user as they are.
#include <string_view>

namespace zarn::engine_text {

inline constexpr std::string_view kNoModel = "未指定本地模型";
inline constexpr std::string_view kChatNoAnswer = "本地模型请求失败：{}";
// Also used for the model list, where the mark takes a whole status line such as "404 Not Found".
inline constexpr std::string_view kChatHttp = "Ollama HTTP {}";
inline constexpr std::string_view kChatEngineError = "Ollama 推理错误：{}";
inline constexpr std::string_view kJsonParse = "JSON 解析失败：{}";
inline constexpr std::string_view kNoVisionModel = "未指定本地多模态模型";
inline constexpr std::string_view kNoImage = "缺少图片数据";
inline constexpr std::string_view kVisionNoAnswer = "本地视觉模型请求失败：{}";
inline constexpr std::string_view kVisionHttp = "Ollama Vision HTTP {}";
inline constexpr std::string_view kVisionEngineError = "Ollama 视觉推理错误：{}";
// Takes the address asked first, then the client's error.
inline constexpr std::string_view kTagsNoAnswer = "无法连接本地 Ollama ({}): {}";
inline constexpr std::string_view kStopped = "本机已安装 Ollama，但尚未启动（端口 {}）";
inline constexpr std::string_view kNotInstalled =
    "本机尚未安装 Ollama 引擎，请先下载安装 Ollama 后即可一键拉取本地模型";
inline constexpr std::string_view kReady = "本地引擎就绪 · {}";
// Goes with an ok status: the engine answered, but no listed model passed the chat filter.
inline constexpr std::string_view kNoModels = "本地 Ollama 已连接，但未检测到对话模型权重";
inline constexpr std::string_view kProgramMissing = "未在本机找到 Ollama 可执行文件，请先安装 Ollama。";
inline constexpr std::string_view kSpawnFailed = "启动 Ollama 失败：{}";
inline constexpr std::string_view kStartTimeout = "已启动本地 Ollama（端口 {}），但等待连接超时。";
inline constexpr std::string_view kTestNoModel = "未找到可用的本地模型，请先在「模型管理」下载模型。";
// This and kTestUser are sent to the model as the test's prompts.
inline constexpr std::string_view kTestSystem =
    "You are a concise health-check assistant. Reply in one short sentence.";
inline constexpr std::string_view kTestUser = "请简短回复：ZARN 本地模型连接正常。";
inline constexpr std::string_view kTestFailed = "模型推理测试失败：{}";

} // namespace zarn::engine_text
