#include "kernel/spider/spider.h"

#include <re2/re2.h>

#include "common/console.h"
#include "common/text.h"
#include "kernel/spider/body_decoder.h"

namespace quillon {

using common::Result;
using common::Status;

namespace {

// The fetch options with `stop` asked as well: a page under way is abandoned
// when the run is told to stop, not only the pages after it.
FetchOptions StoppingWith(FetchOptions fetch, const std::function<bool()>* stop) {
  fetch.abandon = [given = std::move(fetch.abandon), stop] { return (given && given()) || (*stop && (*stop)()); };
  return fetch;
}

}  // namespace

Spider::Spider(FetchOptions fetch) : client_(StoppingWith(std::move(fetch), &stop)) {}
Spider::~Spider() = default;

Status Spider::Prepare(const std::string& source, Compiled* c) {
  if (!c->compiled || c->source != source) {
    RE2::Options options;  // UTF-8, leftmost-first
    options.set_log_errors(false);
    c->re = std::make_unique<RE2>(source, options);
    c->source = source;
    c->compiled = true;
  }
  if (!c->re->ok()) return Status::Invalid(c->re->error());
  // Only the first group is kept; an expression without one has nothing to
  // give, and is treated like one that does not compile.
  if (c->re->NumberOfCapturingGroups() < 1) return Status::Invalid("expression has no capture group");
  return Status::Ok();
}

void AppendFirstGroups(const RE2& re, std::string_view text, std::vector<std::string>* out) {
  const re2::StringPiece input(text.data(), text.size());
  size_t pos = 0;
  bool have_prev = false;
  size_t prev_end = 0;
  while (pos <= text.size()) {
    re2::StringPiece m[2];
    if (!re.Match(input, pos, text.size(), RE2::UNANCHORED, m, 2)) break;
    const size_t start = static_cast<size_t>(m[0].data() - text.data());
    const size_t end = start + m[0].size();
    bool accept = true;
    if (end == pos) {
      // An empty match: not taken when it touches the previous match, and
      // the next search starts one character further on.
      if (have_prev && start == prev_end) accept = false;
      if (pos >= text.size()) {
        pos = text.size() + 1;
      } else {
        size_t next = pos;
        common::Utf8Next(text, &next);
        pos = next;
      }
    } else {
      pos = end;
    }
    have_prev = true;
    prev_end = end;
    if (accept) out->emplace_back(m[1].data() ? std::string(m[1].data(), m[1].size()) : std::string());
  }
}

Status Spider::do_reg(std::string_view text) {
  const re2::StringPiece input(text.data(), text.size());
  Status s = Prepare(reg_title, &title_re_);
  if (!s.ok()) return s;
  if (!RE2::PartialMatch(input, *title_re_.re)) return Status::NotFound(std::string(kNoTitleMatch));
  s = Prepare(reg_about, &about_re_);
  if (!s.ok()) return s;
  if (!RE2::PartialMatch(input, *about_re_.re)) return Status::NotFound(std::string(kNoAboutMatch));
  AppendFirstGroups(*about_re_.re, text, &about);
  ++count;
  AppendFirstGroups(*title_re_.re, text, &title);
  return Status::Ok();
}

SpiderCounts& SpiderPageCounts() {
  static SpiderCounts counts;
  return counts;
}

Result<std::string> Spider::get_html(std::string_view address) {
  auto r = client_.Get(address);
  if (!r.ok()) {
    SpiderPageCounts().failed.Add();
    return r.status();
  }
  SpiderPageCounts().fetched.Add();
  if (r->status != 200) return std::string(kSorry);
  return DecodeBody(r->body, r->content_encoding, client_.options().max_body_bytes);
}

Spider::Results Spider::Run() {
  if (page_type == "10") {
    now_page = 0;
    page_x = 10;
  } else if (page_type == "1") {
    now_page = 1;
    page_x = 1;
  }
  count = 0;
  about.clear();
  title.clear();

  for (const std::string& w : word) {
    if (stop && stop()) break;
    common::PrintConsoleHead(common::ConsoleHead("蜘蛛模块启动", "[" + tag + "]扫描“" + w + "”中"));
    const std::string base = w_char.empty() ? url : common::ReplaceAll(url, w_char, w);
    for (int64_t j = 1; j < max_page; ++j) {
      if (stop && stop()) break;
      const std::string address = p_char.empty() ? base : common::ReplaceAll(base, p_char, std::to_string(j * page_x));
      ++now_page;
      auto page = get_html(address);
      if (page.ok()) (void)do_reg(*page);  // a page that yields nothing is no failure of the run
    }
  }
  return Results{std::move(title), std::move(about), tag};
}

}  // namespace quillon
