// One spider pass of D definitions × K keywords against the fake search site
// on loopback, on a fresh database: pages fetched per second, and database
// statements issued per result (title or related term) found.
//
//   bench_spider_pass [--definitions=10] [--keywords=200] [--page-bytes=0]
//
// The console lines of the pass are dropped; the figures go to stdout.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/text.h"
#include "kernel/core/kernel_state.h"
#include "kernel/spider/spider_schedule.h"
#include "kernel/spider/testing/fake_search_site.h"
#include "support/test_db.h"

namespace {

// Only the joined form matches, because the prefix ends in an equals sign: with --keywords=50 the
// prefix is the 11 characters "--keywords=", and "50" goes to IntOr together with the fallback.
// The first matching argument wins; a name written without the equals sign is passed over and
// leaves the fallback.
int64_t Flag(int argc, char** argv, const char* name, int64_t fallback) {
  const std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
      return common::IntOr(std::string_view(argv[i] + prefix.size()), fallback);
    }
  }
  return fallback;
}

// Sends stdout to /dev/null while it lives.
class QuietStdout {
 public:
  QuietStdout() {
    // Text already buffered must leave before descriptor 1 changes, or it would be flushed to
    // /dev/null later.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    // Swapping the descriptor rather than the stdio stream also catches output written straight to
    // descriptor 1. After this call descriptor 1 holds its own reference to /dev/null, so null_fd
    // can be closed.
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
  }
  ~QuietStdout() {
    // Flushed while descriptor 1 still points to /dev/null; restoring first would send the
    // buffered lines of the pass to the real stdout.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  // A duplicate of the original stdout, owned by this object and closed once it has been put back.
  int saved_;
};

}  // namespace

int main(int argc, char** argv) {
  const int64_t definitions = Flag(argc, argv, "definitions", 10);
  const int64_t keywords = Flag(argc, argv, "keywords", 200);
  const int64_t page_bytes = Flag(argc, argv, "page-bytes", 0);

  quillon::testing_site::FakeSearchSite site;
  // The site has to run before the definitions are written, as their URLs are built from its
  // base_url().
  if (auto s = site.Start(); !s.ok()) {
    std::fprintf(stderr, "fake site: %s\n", s.message().c_str());
    return 1;
  }
  testing_support::TestDatabase database;
  if (!database.ok()) {
    std::fprintf(stderr, "database: %s\n", database.error().c_str());
    return 1;
  }
  db::Pool& pool = database.pool();
  // The main keyword comes first in every search list; the rest from `words`.
  for (int64_t i = 1; i < keywords; ++i) {
    // Counting from 1 leaves room for the main keyword: with 200 keywords this inserts 199 rows,
    // suffixed 1 to 199, and 手机 in the definitions makes 200.
    auto r = pool.Execute("INSERT INTO `words` (`word`) VALUES (?)", {"手机型号" + std::to_string(i)});
    if (!r.ok()) {
      std::fprintf(stderr, "words: %s\n", r.status().message().c_str());
      return 1;
    }
  }
  for (int64_t d = 0; d < definitions; ++d) {
    // KW and PN are placeholders, and the insert below names the same two strings in w_char and
    // p_char, so both places must change together. The def number gives each definition a URL of
    // its own.
    std::string url = site.base_url() + "/s?wd=KW&pn=PN&def=" + std::to_string(d);
    if (page_bytes > 0) url += "&size=" + std::to_string(page_bytes);
    auto r = pool.Execute(
        "INSERT INTO `spiders` (`tag`,`url`,`word`,`page_type`,`max_page`,`w_char`,`p_char`,`reg_title`,`reg_about`) "
        "VALUES (?,?,'手机','10','2','KW','PN',?,?)",
        {"def" + std::to_string(d), url, quillon::testing_site::kTitleExpression,
         quillon::testing_site::kAboutExpression});
    if (!r.ok()) {
      std::fprintf(stderr, "spiders: %s\n", r.status().message().c_str());
      return 1;
    }
  }

  quillon::KernelState state(&pool);
  state.SpiderFlag = 0;
  // Declared outside the quiet block so that the figures outlive it.
  quillon::SpiderPassReport report;
  // The clock starts after the site, the words and the definitions are in place, so setup is not
  // part of pages/s.
  const auto start = std::chrono::steady_clock::now();
  {
    // The inner scope ends before the first printf below, which gives the report the real stdout
    // again.
    QuietStdout quiet;
    report = quillon::SpiderPass(state);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto& t = report.total;
  // Counts what was found, not what was stored, and is the divisor for statements per result.
  const int64_t results = t.titles_found + t.terms_found;
  std::printf("spider pass: %lld definitions x %lld keywords, page padding %lld bytes\n",
              static_cast<long long>(report.tasks), static_cast<long long>(keywords),
              static_cast<long long>(page_bytes));
  std::printf("  pages fetched        %lld in %.2f s = %.0f pages/s\n", static_cast<long long>(t.pages), seconds,
              t.pages / seconds);
  std::printf("  results found        %lld (%lld titles, %lld terms)\n", static_cast<long long>(results),
              static_cast<long long>(t.titles_found), static_cast<long long>(t.terms_found));
  std::printf("  rows stored          %lld titles, %lld words\n", static_cast<long long>(t.titles_stored),
              static_cast<long long>(t.words_stored));
  // A pass that found nothing prints 0.00 instead of dividing by zero; 500 statements for 200
  // results would print 2.50.
  std::printf("  statements           %lld = %.2f per result\n", static_cast<long long>(t.statements),
              results ? static_cast<double>(t.statements) / static_cast<double>(results) : 0.0);
  return 0;
}
