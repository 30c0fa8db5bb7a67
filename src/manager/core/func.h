// The manager's shared helpers (unit `func`): the connection string of
// config.txt in both directions, the escaping of texts placed into command
// texts for the cloud service, and the word lists the domain window draws
// from. The process helpers live in process.h.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/article_paths.h"
#include "manager/core/dblink.h"

namespace manager {

// user ":" pass "@tcp(" address ":" port ")/" db "?charset=utf8"; nothing
// escaped or checked.
std::string BuildConnectionString(std::string_view address, std::string_view port, std::string_view db,
                                  std::string_view user, std::string_view pass);

// Splits a connection string into its five fields. A well-formed string is
// read with the kernel's rule (the password runs up to the last "@tcp("), so
// a password holding "@" or ":" comes back as typed. A malformed one is split
// positionally, field by field; a field whose separator is missing comes out
// empty and the rest goes on from where it stood.
Dblink ParseConnectionString(std::string_view text);

// Doubles every backslash, then puts a backslash before every "&", "'" and
// '"'. Between single quotes the result is a MySQL literal of the text.
std::string EscapeSqlText(std::string_view text);

// The article path names the kernel serves; a new domain's address prefix
// uses one of them.
inline constexpr const auto& UrlWords = common::kArticlePathNames;

// Endings for a domain's generated title.
inline constexpr std::array<std::string_view, 22> TitleSuffixes = {
    "网",     "中文网", "分享",   "空间",     "原创",   "博客",   "门户站", "大全", "家园", "视窗", "点评网",
    "资讯网", "在线",   "信息港", "文章大全", "资源网", "新闻网", "公开课", "之家", "之窗", "社区", "论坛"};

}  // namespace manager
