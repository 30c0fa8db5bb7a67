#include "kernel/content/sentence_base.h"

#include <array>
#include <utility>

#include "common/console.h"
#include "common/text.h"
#include "kernel/content/writer_text.h"

namespace quillon {

namespace {

// The replacements of the normalisation, in the order they run. The order
// matters: line breaks vanish before "&nbsp;" is looked for, and the runs of
// full stops are replaced longest first, after every "." became one.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kFormatSteps = {{
    {" ", ""},
    {"\n", ""},
    {"&nbsp;", ""},
    {"\r", ""},
    {"!", "！"},
    {",", "，"},
    {"?", "？"},
    {"(", "（"},
    {")", "）"},
    {";", "；"},
    {"\"", ""},
    {"“", ""},
    {"”", ""},
    {".", "。"},
    {"。。。。。。。。", "......"},
    {"。。。。。。。", "......"},
    {"。。。。。。", "......"},
    {"。。。。。", "....."},
    {"。。。。", "...."},
    {"。。。", "..."},
    {"。。", ".."},
}};

// How many rows one read of `txts` takes: a row can hold a whole imported
// file, so they are read a few at a time.
constexpr int64_t kTxtsPerRead = 8;

// Sentence inserts are sent in groups of these sizes (largest first), so a
// row of many sentences costs few round trips while the statement texts, each
// prepared once per connection, stay four.
constexpr std::array<size_t, 4> kInsertGroupSizes = {256, 32, 4, 1};

std::string InsertSql(size_t rows) {
  std::string sql = "INSERT INTO `juzidb` (`juzi`,`tag`) VALUES (?,?)";
  for (size_t i = 1; i < rows; ++i) sql += ",(?,?)";
  return sql;
}

const std::array<std::string, 4>& InsertSqls() {
  static const std::array<std::string, 4> sqls = {InsertSql(kInsertGroupSizes[0]), InsertSql(kInsertGroupSizes[1]),
                                                  InsertSql(kInsertGroupSizes[2]), InsertSql(kInsertGroupSizes[3])};
  return sqls;
}

// A group of several sentences carries at most this many bytes, well below
// the server's smallest usual packet limit (16 MiB); a single sentence always
// goes alone.
constexpr size_t kMaxGroupBytes = size_t{1} << 20;

// Whether sentences [next, next + size) may travel in one statement.
bool GroupFits(const std::vector<std::string>& sentences, size_t next, size_t size) {
  if (size == 1) return true;
  size_t bytes = 0;
  for (size_t i = next; i < next + size; ++i) bytes += sentences[i].size();
  return bytes <= kMaxGroupBytes;
}

// Stores the sentences of one row and deletes the row, all or nothing.
common::Status StoreRow(ContentDb& db, int64_t id, const std::vector<std::string>& sentences, const db::Value& tag) {
  return db.Transact([&](db::Connection& conn) -> common::Status {
    size_t next = 0;
    while (next < sentences.size()) {
      size_t g = 0;
      while (sentences.size() - next < kInsertGroupSizes[g] || !GroupFits(sentences, next, kInsertGroupSizes[g])) ++g;
      const size_t size = kInsertGroupSizes[g];
      db::Params params;
      params.reserve(size * 2);
      for (size_t i = 0; i < size; ++i) {
        params.emplace_back(sentences[next + i]);
        params.emplace_back(tag);
      }
      auto inserted = db.Execute(conn, InsertSqls()[g], params);
      if (!inserted.ok()) return inserted.status();  // rolled back
      next += size;
    }
    auto deleted = db.Execute(conn, "DELETE FROM `txts` WHERE `id`=?", {id});
    return deleted.ok() ? common::Status::Ok() : deleted.status();
  });
}

// Cuts every sentence of row `id` that the column cannot hold.
void FitSentences(int64_t id, std::vector<std::string>* sentences) {
  for (std::string& s : *sentences) {
    if (s.size() <= kMaxSentenceBytes) continue;
    const size_t was = s.size();
    s.resize(CutToBytes(s, kMaxSentenceBytes).size());
    common::PrintConsoleLine(kWriterModule, "txts " + std::to_string(id) + ": a sentence of " + std::to_string(was) +
                                                " bytes cut to " + std::to_string(s.size()));
  }
}

}  // namespace

std::string_view CutToBytes(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t end = max_bytes;
  // Back to the first byte of the character that would be split.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::string DO_format_txt(std::string_view txt) {
  std::string s(txt);
  for (const auto& [from, to] : kFormatSteps) {
    if (s.find(from) != std::string::npos) s = common::ReplaceAll(s, from, to);
  }
  return s;
}

std::vector<std::string> CutTxt(std::string_view txt, std::string_view cutchar) {
  std::vector<std::string> pieces;
  if (cutchar.empty()) {
    pieces.emplace_back(txt);
    return pieces;
  }
  size_t start = 0;
  while (true) {
    const size_t hit = txt.find(cutchar, start);
    if (hit == std::string_view::npos) break;
    const size_t end = hit + cutchar.size();
    pieces.emplace_back(txt.substr(start, end - start));
    start = end;
  }
  pieces.emplace_back(txt.substr(start));
  return pieces;
}

std::vector<std::string> SentencesOf(std::string_view txt) {
  std::vector<std::string> out;
  for (const std::string& piece : CutTxt(DO_format_txt(txt), kFullStop)) {
    std::string_view p = common::TrimSpaces(piece);
    if (p.empty()) continue;
    // Only the first comma goes, and an emptied piece is still a sentence.
    if (p.substr(0, kFullWidthComma.size()) == kFullWidthComma) p.remove_prefix(kFullWidthComma.size());
    out.emplace_back(p);
  }
  return out;
}

void TxtWorkRun(ContentDb& db) {
  // Rows the manager adds while this runs wait for the next pass.
  auto top = db.Query("SELECT MAX(`id`) FROM `txts`");
  if (!top.ok() || top->rows.empty() || !top->rows[0][0]) return;
  const int64_t last = common::IntOr(top->rows[0][0]);
  int64_t after = 0;
  while (after < last) {
    auto r = db.Query("SELECT `id`,`txt`,`tag` FROM `txts` WHERE `id`>? AND `id`<=? ORDER BY `id` LIMIT ?",
                      {after, last, kTxtsPerRead});
    if (!r.ok() || r->rows.empty()) return;
    for (const db::Row& row : r->rows) {
      if (db.stopping()) return;
      const int64_t id = common::IntOr(row[0]);
      if (id <= after) return;  // cannot happen with an integer key; never loop on it
      after = id;
      const std::string key = "txts " + std::to_string(id);
      if (db.failed_rows().Skipped(key)) continue;
      std::vector<std::string> sentences = SentencesOf(row.Text(1));
      if (sentences.empty()) continue;  // nothing to store: the row waits
      FitSentences(id, &sentences);
      db.failed_rows().Note(key, StoreRow(db, id, sentences, row[2]));
    }
  }
}

}  // namespace quillon
