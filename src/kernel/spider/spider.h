// The spider engine: one spider definition at work. For every keyword it
// fetches the definition's result pages and collects what the two regular
// expressions find there: titles, and related search terms. It stores
// nothing; the spider task (spider_task.h) does that.
//
// Addresses are built by plain text replacement: every occurrence of `w_char`
// in `url` becomes the keyword (inserted as it stands), then every occurrence
// of `p_char` becomes the page number j × `page_x`, for j = 1 … `max_page` − 1.
// An empty placeholder replaces nothing: the address simply does not vary
// with that value.
//
// Expressions are RE2, leftmost-first; of each match only the first capture
// group is kept. An expression that does not compile, or that has no capture
// group, finds nothing on any page: the definition still runs, and fetches
// all its pages, but collects nothing.
//
// A Spider is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/metrics/metrics.h"
#include "common/status.h"
#include "kernel/spider/page_fetcher.h"

namespace re2 {
class RE2;
}

namespace quillon {

// Pages the spiders of this process fetched and failed to fetch, for the
// metrics endpoint: added to with relaxed atomics, read when it is scraped.
struct SpiderCounts {
  metrics::Counter fetched;
  metrics::Counter failed;
};
SpiderCounts& SpiderPageCounts();

class Spider {
 public:
  // What Run hands back, in this order.
  struct Results {
    std::vector<std::string> title;
    std::vector<std::string> about;
    std::string tag;
  };

  // The failures do_reg reports when an expression finds nothing on a page.
  static constexpr std::string_view kNoTitleMatch = "匹配错误，位置202";
  static constexpr std::string_view kNoAboutMatch = "匹配错误，位置203";
  // The page text that stands for an answer other than 200.
  static constexpr std::string_view kSorry = "sorry";

  explicit Spider(FetchOptions fetch = {});
  ~Spider();
  Spider(const Spider&) = delete;
  Spider& operator=(const Spider&) = delete;

  // The definition and the run's counters, as the record's fields.
  std::string tag;
  std::string url;
  std::vector<std::string> word;  // keywords to search for, in order
  std::string page_type;          // "10" or "1"; anything else pages by 0
  int64_t max_page = 0;
  std::string w_char;
  std::string p_char;
  std::string reg_title;
  std::string reg_about;
  int64_t now_page = 0;  // pages requested (informational)
  int64_t page_x = 0;    // step of the page number
  int64_t count = 0;     // pages on which both expressions matched (informational)
  std::vector<std::string> about;
  std::vector<std::string> title;

  // Checked before every page and while a page is under way; when it returns
  // true Run ends early (the kernel is stopping), abandoning the page in
  // flight within about a second. Unset means never.
  std::function<bool()> stop;

  // Fetches every page of every keyword and returns the titles and terms
  // found, in order of finding, duplicates kept. The lists are moved out.
  Results Run();

  // One page: the text, or the error of a request that got no answer. An
  // answer other than 200 gives the text "sorry".
  common::Result<std::string> get_html(std::string_view address);

  // Appends to `about` and `title` what the expressions find in `text`; both
  // must match somewhere or nothing is taken from the page.
  common::Status do_reg(std::string_view text);

 private:
  // A compiled expression, remade when the field's text changes.
  struct Compiled {
    std::string source;
    std::unique_ptr<re2::RE2> re;
    bool compiled = false;
  };
  common::Status Prepare(const std::string& source, Compiled* c);

  PageFetcher client_;
  Compiled title_re_;
  Compiled about_re_;
};

// The first capture group of every successive non-overlapping match of `re`
// in `text`, appended to *out. An empty match right after the previous match
// is skipped, and after an empty match the search moves on by one character.
void AppendFirstGroups(const re2::RE2& re, std::string_view text, std::vector<std::string>* out);

}  // namespace quillon
