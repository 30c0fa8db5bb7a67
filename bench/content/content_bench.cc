// One writer pass over a large group, timed; and TxtWorkRun's throughput.
//
// The generator fills a scratch database with the group (domains, keywords,
// titles, sentences, a pool of link entries and some own articles per
// domain) using the server's sequence tables, so filling a million sentences
// takes seconds and not a million round trips. Then three passes run:
//   first    every domain new (`work` NULL): set-up with two batches of
//            categories, and one page each;
//   second   the trim back to the target, and one page each;
//   steady   the pass every later hour looks like (run twice).
// The console lines of the passes go to /dev/null; the figures go to stdout.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/random.h"
#include "common/random_row.h"
#include "kernel/content/content_db.h"
#include "kernel/content/sentence_base.h"
#include "kernel/content/writer_loop.h"
#include "support/test_db.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sizes {
  int64_t domains = 1000;
  int64_t sentences = 1000000;
  int64_t titles = 100000;
  int64_t keywords = 50000;
  int64_t sea = 20000;
  int64_t articles_per_domain = 5;
  int64_t text_mb = 16;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool Run(db::Pool& pool, const std::string& sql) {
  auto r = pool.Execute(sql);
  if (!r.ok()) {
    std::fprintf(stderr, "generator: %s\n  in: %.120s\n", r.status().message().c_str(), sql.c_str());
    return false;
  }
  return true;
}

// Rows n to n + count - 1 of a sequence, in slices the server handles well.
template <typename F>
bool InSlices(int64_t total, int64_t slice, F make_sql, db::Pool& pool) {
  for (int64_t from = 1; from <= total; from += slice) {
    const int64_t to = std::min(total, from + slice - 1);
    if (!Run(pool, make_sql(from, to))) return false;
  }
  return true;
}

std::string Seq(int64_t from, int64_t to) { return "seq_" + std::to_string(from) + "_to_" + std::to_string(to); }

bool Generate(db::Pool& pool, const Sizes& s) {
  const auto start = Clock::now();
  bool ok = true;
  ok = ok && Run(pool,
                 "UPDATE `config` SET `title_num`=10,`ZZ_pinlv`=3,`DifferentTeam`=0,`Seomidu`=5,"
                 "`minjuzi`=15,`maxjuzi`=40,`info`=0 WHERE `id`=1");
  ok = ok && Run(pool,
                 "INSERT INTO `domains` (`domain`,`team`,`url`,`title`) SELECT CONCAT('site',seq,'.example'),"
                 "seq % 10,CONCAT('http://www.site',seq,'.example/news?id='),CONCAT('站点',seq) FROM " +
                     Seq(1, s.domains));
  ok = ok &&
       InSlices(
           s.keywords, 50000,
           [](int64_t a, int64_t b) {
             return "INSERT INTO `words` (`word`) SELECT CONCAT('关键词', seq, IF(seq % 3 = 0, '长尾', '')) FROM " +
                    Seq(a, b);
           },
           pool);
  ok = ok &&
       InSlices(
           s.titles, 50000,
           [](int64_t a, int64_t b) {
             return "INSERT INTO `titles` (`title`,`num`) SELECT CONCAT('采集来的标题第', seq, '篇'), seq % 4 FROM " +
                    Seq(a, b);
           },
           pool);
  ok = ok && InSlices(
                 s.sentences, 100000,
                 [](int64_t a, int64_t b) {
                   return "INSERT INTO `juzidb` (`juzi`,`tag`) SELECT CONCAT('这是句库里的第', seq, "
                          "'句话，它讲的是写作、阅读和生活里的小事。'),'' FROM " +
                          Seq(a, b);
                 },
                 pool);
  ok = ok && Run(pool,
                 "INSERT INTO `sea` (`title`,`url`) SELECT CONCAT('别处的文章', seq),"
                 "CONCAT('http://other', seq % 97, '.example/news?id=', seq) FROM " +
                     Seq(1, s.sea));
  // Own articles as repost candidates, filed under no category yet (the
  // first pass gives the domains theirs).
  ok = ok && Run(pool,
                 "INSERT INTO `article` (`date`,`word_id`,`domain_id`,`is_reprint`,`title`,`txt`) "
                 "SELECT CURDATE(), 0, d.seq, 0, CONCAT('旧文章', d.seq, '-', a.seq), "
                 "REPEAT('<p style=\"text-indent: 2em;\">一段旧的正文，内容不重要。</p>', 30) FROM " +
                     Seq(1, s.domains) + " d JOIN " + Seq(1, s.articles_per_domain) + " a");
  ok = ok && Run(pool, "ANALYZE TABLE `domains`,`words`,`titles`,`juzidb`,`sea`,`article`,`sorts`");
  std::printf(
      "generated: %lld domains, %lld sentences, %lld titles, %lld keywords, %lld pool entries, "
      "%lld own articles in %.1f s\n",
      static_cast<long long>(s.domains), static_cast<long long>(s.sentences), static_cast<long long>(s.titles),
      static_cast<long long>(s.keywords), static_cast<long long>(s.sea),
      static_cast<long long>(s.domains * s.articles_per_domain), Seconds(Clock::now() - start));
  return ok;
}

// Runs `f` with standard output sent to /dev/null (the console lines).
template <typename F>
void Quietly(F f) {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  if (saved >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
  f();
  std::fflush(stdout);
  if (saved >= 0) {
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
  if (null >= 0) close(null);
}

std::string Scalar(db::Pool& pool, const std::string& sql) {
  auto r = pool.Query(sql);
  if (!r.ok() || r->rows.empty()) return "?";
  return r->rows[0].Text(0);
}

void Pass(db::Pool& pool, const char* name, int64_t domains) {
  quillon::ContentDb db(&pool);
  db.EnableProfile(true);
  const int64_t before = std::stoll(Scalar(pool, "SELECT COUNT(*) FROM `article`"));
  Clock::duration took{};
  Quietly([&] {
    const auto start = Clock::now();
    (void)quillon::Run_make(db, quillon::KernelState::kTitleNum);
    took = Clock::now() - start;
  });
  const int64_t pages = std::stoll(Scalar(pool, "SELECT COUNT(*) FROM `article`")) - before;
  std::printf("%-7s pass: %7.2f s  %6.2f ms/domain  %6.1f statements/domain  %lld pages, %lld failed statements\n",
              name, Seconds(took), 1000 * Seconds(took) / domains, static_cast<double>(db.statements()) / domains,
              static_cast<long long>(pages), static_cast<long long>(db.failures()));
  if (db.failures()) std::printf("  last failure: %s\n", db.last_error().c_str());
  // Where the time went: the statements that took more than 3% of it.
  for (const auto& [sql, cost] : db.profile()) {
    const double share = Seconds(cost.time) / Seconds(took);
    if (share < 0.03) continue;
    std::printf("  %4.0f%%  %7llu x %6.0f us  %.90s\n", 100 * share, static_cast<unsigned long long>(cost.calls),
                1e6 * Seconds(cost.time) / static_cast<double>(cost.calls), sql.c_str());
  }
}

// The plan of the statements that must not scan: type, key and rows.
void Explain(db::Pool& pool) {
  struct Probe {
    const char* what;
    std::string sql;
  };
  const std::string k = "1234567890";
  auto fill = [](std::string sql, const std::vector<std::string>& values) {
    for (const auto& v : values) {
      const size_t at = sql.find('?');
      if (at == std::string::npos) break;
      sql.replace(at, 1, v);
    }
    return sql;
  };
  const std::vector<Probe> probes = {
      {"random sentence", fill(common::kRandomJuziSql, {k})},
      {"random keyword", fill(common::kRandomWordSql, {k})},
      {"random pool entry", fill(common::kRandomSeaSql, {k})},
      {"random category", fill(common::kRandomSortSql, {"5", "5", "5", "5", k})},
      {"random own article", fill(common::kRandomOwnArticleSql, {"5", "5", "5", "5", k})},
      {"least-used title", "select `id`,`title`,`num` from `titles` order by `num` asc limit 1"},
      {"new categories",
       "SELECT `id`,`word`,`num` FROM `words` WHERE `id` NOT IN (SELECT `word_id` FROM `sorts` "
       "WHERE `domain_id`=5 AND `word_id` IS NOT NULL) ORDER BY `num`,`word_len` LIMIT 10"},
  };
  for (const Probe& p : probes) {
    auto r = pool.Query("EXPLAIN " + p.sql);
    if (!r.ok()) {
      std::printf("explain %-18s: %s\n", p.what, r.status().message().c_str());
      continue;
    }
    const db::Row& row = r->rows[0];
    const int type = r->ColumnIndex("type"), key = r->ColumnIndex("key"), extra = r->ColumnIndex("Extra");
    std::printf("explain %-18s: %-6s key %-10s %s\n", p.what, row.Text(type).c_str(), row.Text(key).c_str(),
                row.Text(extra).c_str());
  }
}

void TextThroughput(db::Pool& pool, int64_t megabytes) {
  // Imported text as the manager stores it: chunks of lines with ASCII
  // punctuation, line breaks and the odd "&nbsp;".
  const std::string line =
      "清晨的街道上还没有什么人,只有几个早起的老人在公园里散步.阳光从树叶的缝隙里洒下来,"
      "照在石板路上&nbsp;显得格外温暖.卖早点的小摊已经支起来了,热气腾腾的包子让人忍不住停下脚步...\r\n";
  std::string chunk;
  while (chunk.size() < 256 * 1024) chunk += line;
  const int64_t rows = std::max<int64_t>(1, megabytes * 1024 * 1024 / static_cast<int64_t>(chunk.size()));
  for (int64_t i = 0; i < rows; ++i) {
    if (!pool.Execute("INSERT INTO `txts` (`txt`,`tag`) VALUES (?,'')", {chunk}).ok()) return;
  }
  const std::string before = Scalar(pool, "SELECT COUNT(*) FROM `juzidb`");
  quillon::ContentDb db(&pool);
  const auto start = Clock::now();
  quillon::TxtWorkRun(db);
  const double s = Seconds(Clock::now() - start);
  const double mb = static_cast<double>(rows) * static_cast<double>(chunk.size()) / (1024.0 * 1024.0);
  const int64_t made = std::stoll(Scalar(pool, "SELECT COUNT(*) FROM `juzidb`")) - std::stoll(before);
  std::printf("TxtWorkRun: %.1f MB of raw text in %.2f s = %.1f MB/s (%lld sentences, %lld left in txts)\n", mb, s,
              mb / s, static_cast<long long>(made), std::stoll(Scalar(pool, "SELECT COUNT(*) FROM `txts`")));
}

int64_t Flag(int argc, char** argv, const char* name, int64_t fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::atoll(argv[i + 1]);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  Sizes s;
  s.domains = Flag(argc, argv, "--domains", s.domains);
  s.sentences = Flag(argc, argv, "--sentences", s.sentences);
  s.titles = Flag(argc, argv, "--titles", s.titles);
  s.keywords = Flag(argc, argv, "--keywords", s.keywords);
  s.text_mb = Flag(argc, argv, "--text-mb", s.text_mb);
  common::SeedRandom(20261215);

  testing_support::TestDatabase scratch;
  if (!scratch.ok()) {
    std::fprintf(stderr, "no scratch database: %s (is scripts/db start done?)\n", scratch.error().c_str());
    return 1;
  }
  db::Pool& pool = scratch.pool();
  if (!Generate(pool, s)) return 1;
  Pass(pool, "first", s.domains);
  Pass(pool, "second", s.domains);
  Pass(pool, "steady", s.domains);
  Pass(pool, "steady", s.domains);
  Explain(pool);
  std::printf("categories: %s (target 10 per domain); pool entries used: %s\n",
              Scalar(pool, "SELECT COUNT(*) FROM `sorts`").c_str(),
              Scalar(pool, "SELECT `info` FROM `config` WHERE `id`=1").c_str());
  TextThroughput(pool, s.text_mb);
  return 0;
}
