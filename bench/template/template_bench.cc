// Renders a realistic home page (categories in blocks of article links,
// Chinese titles, ads as trusted HTML, about 30 KB) from a loaded template
// set and reports output MB/s and heap allocations per render.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "kernel/template/template_set.h"

// Every heap allocation of the process is counted, so the figure includes
// what the engine allocates while rendering.
namespace {
// Atomic because operator new can run on any thread. Relaxed order is enough, since only the total
// matters and no other data is published through it.
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// The replacement operators pair malloc with free; GCC cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wunknown-warning-option"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory here, while operator new
  // must return a non-null pointer even for size 0. One byte is requested instead.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Forwards to the counted operator, so an array allocation adds one to the count, not two.
void* operator new[](std::size_t n) { return operator new(n); }
// All four delete forms must end in free, because the memory came from malloc; the sized ones have
// no use for the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using tmpl::Value;

// Called from the index template with the root record as dot, so .header and .thesorts are root
// keys. Inside the range, dot is one category. The title lands in element text and in an
// attribute, two different escaping contexts.
const char* kHeader = R"(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>{{.header.Title}}</title>
<meta name="keywords" content="{{.header.Keywords}}">
<meta name="description" content="{{.header.Title}} - {{.header.Footer}}">
<link rel="stylesheet" href="/static/css/site.css">
<style>.nav a { color: #333; } .block { float: left; width: 48%; }</style>
</head>
<body>
<div class="top">{{.bannerad}}</div>
<div class="nav"><a href="/">首页</a>{{range .thesorts}}
  <a href="/list?w={{.Wordid}}&d={{.Domainid}}" title="{{.Sortname}}">{{.Sortname}}</a>{{end}}
</div>
)";

// The title stands in the script without quotes, so a valid page depends on the engine writing it
// as a JavaScript string. The len expression sees the 30 entries that HomeData puts in indexlist.
const char* kFooter = R"(<div class="footer">
<p>{{.header.Footer}}</p>
{{.footer}}
{{.footercode}}
</div>
<script>var site = {{.header.Title}}; var n = {{len .indexlist}};</script>
</body>
</html>
)";

// The names of the two included templates must match those given to LoadFiles. Within a range dot
// is the current row, so the shared link prefix is reached through $, the root. The test lt $i 3
// marks entries 0, 1 and 2 as hot and the rest as item.
const char* kIndex = R"({{template "header.html" .}}
<div class="main">
{{range .thelists}}<div class="block">
  <h2><a href="/list?w={{.Wordid}}&d={{.Domainid}}">{{.Sortname}}</a></h2>
  <ul>{{range .Articles}}
    <li>{{if .Left}}<a href="{{$.Articleurl}}{{.Lefts.ID}}" title="{{.Lefts.Name}}">{{.Lefts.Name}}</a><span>{{.Lefts.Date}}</span>{{end}}
        {{if .Right}}<a href="{{$.Articleurl}}{{.Rights.ID}}" title="{{.Rights.Name}}">{{.Rights.Name}}</a><span>{{.Rights.Date}}</span>{{end}}</li>{{end}}
  </ul>
</div>
{{end}}</div>
<div class="side">{{.rightad}}
<h3>最新文章</h3>
<ul>{{range $i, $a := .indexlist}}
  <li class="{{if lt $i 3}}hot{{else}}item{{end}}"><a href="{{$.Articleurl}}{{$a.ID}}">{{$a.Name}}</a> <em>{{$a.Date}}</em></li>{{end}}
</ul>
</div>
{{template "footer.html" .}})";

// The ampersand in the title gives the escaper something to replace in each article, on top of the
// multibyte text it has to scan.
Value Article(int id) {
  std::string title = "关于站群服务器模板引擎性能测试的第" + std::to_string(id) + "篇文章标题 & 说明";
  return Value::Record({{"Name", Value(title)}, {"ID", Value(std::to_string(id))}, {"Date", Value("2024-05-17")}});
}

// The record keys must match the field names in the three templates. The data holds 12 categories
// of 10 articles, ids 1000 to 1119, and 30 index entries, ids 5000 to 5029. It is the same on each
// call, so both benchmarks render the same page.
Value HomeData() {
  std::vector<Value> sorts, lists, index;
  int id = 1000;
  for (int s = 0; s < 12; ++s) {
    std::string name = "分类关键词" + std::to_string(s);
    // The navigation entry and the block built below share the number 300 + s, so both link to the
    // same category.
    sorts.push_back(Value::Record(
        {{"Wordid", Value(std::to_string(300 + s))}, {"Domainid", Value("7")}, {"Sortname", Value(name)}}));
    std::vector<Value> arts;
    for (int k = 0; k < 10; ++k) arts.push_back(Article(id++));
    std::vector<Value> rows;
    for (int r = 0; r < 5; ++r) {
      // Ten articles become five rows of two columns: row r takes article r on the left and 5 + r
      // on the right. In the first category, row 0 holds ids 1000 and 1005.
      rows.push_back(
          Value::Record({{"Left", Value(true)}, {"Lefts", arts[r]}, {"Right", Value(true)}, {"Rights", arts[5 + r]}}));
    }
    lists.push_back(Value::Record({{"Sortname", Value(name)},
                                   {"Wordid", Value(std::to_string(300 + s))},
                                   {"Domainid", Value("7")},
                                   {"Articles", Value::List(std::move(rows))}}));
  }
  for (int k = 0; k < 30; ++k) index.push_back(Article(5000 + k));
  // Plain Value strings are left to the engine's escaping, while Value::Html marks text that is
  // already markup. The link prefix is marked so too, though it is a URL part and not an element.
  return Value::Record({
      {"header", Value::Record({{"Title", Value("某某资讯网 - 站群测试")},
                                {"Footer", Value("版权所有 © 2024 某某资讯网")},
                                {"Keywords", Value("分类关键词0,分类关键词1,分类关键词2")}})},
      {"footer", Value::Html("<p>备案号：<a href=\"http://beian.example\">京ICP备00000000号</a></p>")},
      {"thesorts", Value::List(std::move(sorts))},
      {"Articleurl", Value::Html("/news?id=")},
      {"thelists", Value::List(std::move(lists))},
      {"indexlist", Value::List(std::move(index))},
      {"bannerad",
       Value::Html("<a href=\"http://ad.example/banner\"><img src=\"/static/ad/banner.gif\" alt=\"广告\"></a>")},
      {"rightad", Value::Html("<div class=\"ad\"><script src=\"http://ad.example/right.js\"></script></div>")},
      {"contentad", Value::Html("<div class=\"ad\">内容广告</div>")},
      {"footercode", Value::Html("<script>var _hm = _hm || [];</script>")},
  });
}

// Loading the templates and building the data happen before the loop and are not timed. The output
// string is reused: clear() keeps its capacity in practice, so renders after the first seldom need
// to grow it.
void BM_RenderHomePage(benchmark::State& state) {
  auto set = tmpl::TemplateSet::LoadFiles({{"header.html", kHeader}, {"footer.html", kFooter}, {"index.html", kIndex}});
  if (!set.ok()) {
    state.SkipWithError(set.status().message().c_str());
    return;
  }
  Value data = HomeData();
  std::string out;
  size_t bytes = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    out.clear();
    // The counter is read right before and right after Execute, so allocations made elsewhere in
    // the loop are left out. One made by another thread in between would be included.
    uint64_t before = g_allocations.load(std::memory_order_relaxed);
    common::Status st = (*set)->Execute("index.html", data, &out);
    allocs += g_allocations.load(std::memory_order_relaxed) - before;
    if (!st.ok()) {
      state.SkipWithError(st.message().c_str());
      return;
    }
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // The size of the last render, which stands for all of them because the data does not change.
  state.counters["page_bytes"] = static_cast<double>(out.size());
  // kAvgIterations divides the sum by the iteration count: 5000 allocations over 100 renders show
  // as 50.
  state.counters["allocs_per_render"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RenderHomePage);

// The same page into a fresh string each time, as a server that does not
// reuse its buffers would do.
void BM_RenderHomePageFreshBuffer(benchmark::State& state) {
  auto set = tmpl::TemplateSet::LoadFiles({{"header.html", kHeader}, {"footer.html", kFooter}, {"index.html", kIndex}});
  if (!set.ok()) {
    state.SkipWithError(set.status().message().c_str());
    return;
  }
  Value data = HomeData();
  size_t bytes = 0;
  for (auto _ : state) {
    // Built inside the loop, so growing from empty and freeing the buffer are part of the measured
    // time, unlike in the benchmark above.
    std::string out;
    common::Status st = (*set)->Execute("index.html", data, &out);
    if (!st.ok()) {
      state.SkipWithError(st.message().c_str());
      return;
    }
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RenderHomePageFreshBuffer);

}  // namespace

BENCHMARK_MAIN();
