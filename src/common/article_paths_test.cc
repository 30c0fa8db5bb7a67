/*
 * Checks that each listed path name, built into a full address and cut back to its path, is
 * accepted by IsArticlePath, and that near misses are refused.
 */
#include "common/article_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

// The path part of an address: from the first "/" after "http://" up to
// the query.
std::string PathOf(const std::string& url) {
  const size_t start = url.find('/', url.find("://") + 3);
  return url.substr(start, url.find('?', start) - start);
}

TEST(ArticlePathsTest, EveryPrefixTheManagerWritesIsServedAsAnArticle) {
  for (std::string_view name : kArticlePathNames) {
    const std::string prefix = ArticleUrlPrefix("a-b.com", name);
    EXPECT_EQ(prefix, "http://www.a-b.com/" + std::string(name) + "?id=");
    EXPECT_TRUE(IsArticlePath(PathOf(prefix + "345"))) << prefix;
  }
}

TEST(ArticlePathsTest, OnlyTheExactPathsAreArticlePaths) {
  for (std::string_view path : {"", "/", "news", "/News", "/news/", "/newsx", "/new", "//news", "/list", "/index.html",
                                "/news?id=1", "/ news"}) {
    EXPECT_FALSE(IsArticlePath(path)) << path;
  }
}

}  // namespace
}  // namespace common
