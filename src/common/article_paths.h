// Where articles live, as the kernel serves them and the manager writes them
// down. The kernel answers one article page under ten path names
// ("/news?id=345"); the manager gives each new domain an address prefix
// (`domains`.`url`) that names one of them, and the kernel, the writer's
// reposts and the pool exports build an article's address from that prefix.
// Keeping both sides here means every prefix the manager writes is one the
// kernel serves.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace common {

// The article path names, without the leading "/", in the manager's order.
inline constexpr std::array<std::string_view, 10> kArticlePathNames = {"news", "info", "read", "thread", "topic",
                                                                       "view", "book", "tid",  "link",   "articles"};

// Whether a request path ("/news", exact and case-sensitive) shows an article.
bool IsArticlePath(std::string_view path);

// A domain's article address prefix: "http://www." `domain` "/" `path_name`
// "?id="; an article's address is the prefix followed by its id.
std::string ArticleUrlPrefix(std::string_view domain, std::string_view path_name);

}  // namespace common
