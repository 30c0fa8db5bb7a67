// do_reg on a 300 KB result page: bytes of page matched per second, with the
// fake site's expressions and with broader ones of the kind definitions use
// ([\s\S]*? across lines, attributes skipped).
#include <benchmark/benchmark.h>

#include <string>

#include "kernel/spider/spider.h"
#include "kernel/spider/testing/fake_search_site.h"

namespace {

constexpr size_t kPageBytes = 300 * 1024;

// A result page as search sites send them: the ten results and the related
// terms amid markup, inline scripts and data attributes, padded to 300 KB
// with more of the same (links, spans, Chinese text), not with blank filler.
std::string MakePage() {
  const std::string results = quillon::testing_site::ResultPage("手机", 10);
  const size_t split = results.find("<div id=\"rs\">");
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>.c-container{margin:0 0 20px}"
      ".t{font-size:medium}</style><script>var bds={se:{},su:{urdata:[],urSendClick:function(){}}};"
      "</script></head><body><div id=\"wrapper\">";
  size_t i = 0;
  auto noise = [&page, &i] {
    const std::string n = std::to_string(i++);
    page += "<div class=\"c-container\" id=\"" + n +
            "\" srcid=\"1599\" tpl=\"se_com_default\" "
            "data-click=\"{&quot;rsv_bdr&quot;:&quot;0&quot;,&quot;p5&quot;:" +
            n +
            "}\">"
            "<div class=\"c-abstract\"><span class=\" newTimeFactor_before_abs m\">2024年3月" +
            n +
            "日&nbsp;-&nbsp;</span>手机行业资讯：新款机型在续航、影像和屏幕方面都有提升，"
            "<em>手机</em>厂商纷纷推出以旧换新活动。</div><div class=\"f13\"><a target=\"_blank\" "
            "href=\"http://www.baidu.com/link?url=aB3dE" +
            n +
            "xYz\" class=\"c-showurl\" "
            "style=\"text-decoration:none;\">www.example.com/news/" +
            n +
            ".html&nbsp;</a>"
            "<div class=\"c-tools\" data-tools='{\"title\":\"资讯" +
            n +
            "\",\"url\":\"http://www.example.com/\"}'>"
            "<a class=\"c-tip-icon\"><i class=\"c-icon c-icon-triangle-down-g\"></i></a></div></div></div>\n"
            "<script>bds.comm.resTemplateName[" +
            n + "]='se_com_default';</script>\n";
  };
  while (page.size() < kPageBytes / 2) noise();
  page += results.substr(0, split);
  while (page.size() < kPageBytes - 4096) noise();
  page += results.substr(split);
  return page;
}

const std::string& Page() {
  static const std::string page = MakePage();
  return page;
}

void Run(benchmark::State& state, const char* reg_title, const char* reg_about) {
  quillon::Spider spider;
  spider.reg_title = reg_title;
  spider.reg_about = reg_about;
  const std::string& page = Page();
  for (auto _ : state) {
    spider.title.clear();
    spider.about.clear();
    const auto s = spider.do_reg(page);
    if (!s.ok()) state.SkipWithError(s.message().c_str());
    benchmark::DoNotOptimize(spider.title.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
  state.counters["titles"] = static_cast<double>(spider.title.size());
  state.counters["terms"] = static_cast<double>(spider.about.size());
  state.counters["page_kb"] = static_cast<double>(page.size()) / 1024;
}

void BM_DoRegSiteExpressions(benchmark::State& state) {
  Run(state, R"(<h3 class="t"><a href="[^"]*">(.*?)</a></h3>)", R"(<a class="rs" href="[^"]*">([^<]*)</a>)");
}
BENCHMARK(BM_DoRegSiteExpressions)->Unit(benchmark::kMillisecond);

void BM_DoRegBroadExpressions(benchmark::State& state) {
  Run(state, R"(<h3 class="t"[^>]*>\s*<a[^>]*>([\s\S]*?)</a>\s*</h3>)",
      R"(<th>\s*<a[^>]*href="/s\?wd=[^"]*"[^>]*>([\s\S]*?)</a>)");
}
BENCHMARK(BM_DoRegBroadExpressions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
