// The fixed texts the administration windows show the operator: domains,
// templates and writing settings, ads, footer and main keywords. Kept in one
// place so that the windows and their tests use the very same strings.
#pragma once

namespace manager {

// Add-domain window.
inline constexpr const char* kMsgDomainWrong = "域名填写错误！";
inline constexpr const char* kMsgTeamWrong = "分组填写错误！";
inline constexpr const char* kMsgTitleWrong = "网站标题填写错误！";
inline constexpr const char* kMsgFooterWrong = "网站foot填写错误！";
inline constexpr const char* kMsgDomainAdded = "添加成功";
// A name (in its stored form) that another domain of the group has.
inline constexpr const char* kMsgDomainExists = "域名已存在！";

// Domain window. The automatic title ends with an ASCII "!", the others
// with a full-width one.
inline constexpr const char* kMsgDone = "执行完毕！";
inline constexpr const char* kMsgAutoTitleDone = "执行完毕!";
inline constexpr const char* kMsgDomainSaved = "修改成功！";
inline constexpr const char* kMsgAskDeleteDomain = "操作不可逆，确定要删除？";

// Control centre and add-template window.
inline constexpr const char* kMsgNotANumber = "请输入正确的数字！";
inline constexpr const char* kMsgTemplateInputWrong = "输入错误请检查";
inline constexpr const char* kMsgTemplateAdded = "添加成功！";

// Ads, footer and main keywords.
inline constexpr const char* kMsgAdsSaved = "更新完毕!";
inline constexpr const char* kMsgMainKeywordsSaved = "更新主关键词完毕！";

}  // namespace manager
