#pragma once
// The fixed texts of the workshop store, list, routes, covers and job table, as clients see them.
#include <string_view>

namespace zarn::store_text {

inline constexpr std::string_view kInvalidWorkshopId = "无效的工作坊编号";
inline constexpr std::string_view kWorkshopNotFound = "未找到对应的工作坊";
// The same answer in the words of other routes; each route answers with the text it is given.
inline constexpr std::string_view kWorkshopNotFoundShort = "未找到工作坊";
inline constexpr std::string_view kWorkshopNotFoundThis = "未找到该工作坊";
inline constexpr std::string_view kMissingWorkshopId = "缺少工作坊编号";
inline constexpr std::string_view kDefaultWorkshopTitle = "设计思维工作坊";
inline constexpr std::string_view kUntitledWorkshop = "未命名工作坊";
inline constexpr std::string_view kFirstRoundTitle = "设计思维工作坊 · 第 1 轮";
inline constexpr std::string_view kTeamTitleTemplate = "{} · 设计思维工作坊";
inline constexpr std::string_view kRoundTitleTemplate = "设计思维工作坊 · 第 {} 轮";
inline constexpr std::string_view kNoCover = "暂无封面";
inline constexpr std::string_view kCoverFormatInvalid = "封面图片格式无效";
inline constexpr std::string_view kCoverDecodeFailed = "封面图片解码失败：{}";
inline constexpr std::string_view kCoverTooLarge = "封面图片请控制在 12 MB 以内";
inline constexpr std::string_view kJobNotFound = "任务不存在或已过期";

} // namespace zarn::store_text
