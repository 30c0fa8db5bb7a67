// One domain import file as operators write them, and what each line
// becomes: shared by the tests of the domain window's batch add and of
// `tillerdesk domains import`, so both run the same names.
#pragma once

#include <string>
#include <vector>

namespace manager::test_fixtures {

// The rows in the group before the import: one in the stored form, one
// from an earlier version in another form.
inline constexpr const char* kDomainLinesSeedSql =
    "INSERT INTO `domains` (`domain`,`team`) VALUES ('old.test',0),('Legacy.Test',0)";

struct DomainLine {
  std::string line;
  std::string result;  // the stored name, or "duplicate", "invalid", "too long"
};

inline std::vector<DomainLine> DomainLines() {
  return {
      {"a1.test", "a1.test"},
      {"bad domain", "invalid"},
      {"b2.test", "b2.test"},
      {"", "invalid"},
      {"http://c3.test/", "c3.test"},
      {"a1.test", "duplicate"},  // earlier in the file
      {"  D4.Test:8080 ", "d4.test"},
      {"e5.test.", "e5.test"},
      {"www.f6.test", "f6.test"},
      {"F6.test", "duplicate"},
      {"old.test", "duplicate"},     // in the database
      {"legacy.test", "duplicate"},  // in the database in another form
      {"例子.中国", "xn--fsqu00a.xn--fiqs8s"},
      {"xn--fsqu00a.xn--fiqs8s", "duplicate"},
      {std::string(64, 'a') + ".test", "too long"},
      {"-x.test", "invalid"},
  };
}

// The file's text, one line each, CR LF.
inline std::string DomainLinesFile() {
  std::string text;
  for (const DomainLine& l : DomainLines()) text += l.line + "\r\n";
  return text;
}

// The stored names the import adds, in file order.
inline std::vector<std::string> DomainLinesAdded() {
  std::vector<std::string> names;
  for (const DomainLine& l : DomainLines()) {
    if (l.result.find('.') != std::string::npos) names.push_back(l.result);
  }
  return names;
}

// The line numbers (from 1) skipped for `reason`.
inline std::vector<size_t> DomainLinesSkipped(const std::string& reason) {
  std::vector<size_t> lines;
  const auto all = DomainLines();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].result == reason) lines.push_back(i + 1);
  }
  return lines;
}

}  // namespace manager::test_fixtures
