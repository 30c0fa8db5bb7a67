/*
 * Builds article address prefixes and recognises article request paths by exact comparison with
 * the shared name list.
 */
#include "common/article_paths.h"

namespace common {

bool IsArticlePath(std::string_view path) {
  if (!path.starts_with('/')) return false;
  // Only one slash is dropped, so "//news" becomes "/news" and matches nothing.
  path.remove_prefix(1);
  for (std::string_view name : kArticlePathNames) {
    if (name == path) return true;
  }
  return false;
}

std::string ArticleUrlPrefix(std::string_view domain, std::string_view path_name) {
  std::string url = "http://www.";
  url += domain;
  url += '/';
  url += path_name;
  url += "?id=";
  return url;
}

}  // namespace common
