/*
 * Cleans collected titles and terms by plain text replacement, and judges terms by substring tests
 * and by counts of Unicode digits and letters. The character counts go through RE2, and the
 * Latin-letter verdict is built on them. No function keeps state between calls except the
 * expressions, which are compiled once.
 */
#include "kernel/spider/spider_text.h"

#include <re2/re2.h>

#include "common/text.h"

namespace quillon {
namespace {

constexpr size_t kMaxDigits = 3;
constexpr size_t kMaxExtraLetters = 3;

size_t CountMatches(const RE2& re, std::string_view s) {
  // `FindAndConsume` advances this view past each match, so the text itself is not touched.
  re2::StringPiece input(s.data(), s.size());
  size_t n = 0;
  while (RE2::FindAndConsume(&input, re)) ++n;
  return n;
}

// RE2 carries the Unicode category tables; one match is one character.
const RE2& DigitClass() {
  // Compiled on the first call and shared afterwards; initialisation of a function-local static is
  // thread-safe.
  static const RE2 re("\\p{Nd}");
  return re;
}
const RE2& CasedLetterClass() {
  static const RE2 re("[\\p{Lu}\\p{Ll}\\p{Lt}]");
  return re;
}

}  // namespace

std::vector<std::string> formatTitle(const std::vector<std::string>& titles) {
  static constexpr std::string_view kRemoved[] = {"<em>", "</em>", "<!--red_beg-->", "<!--red_end-->", "&gt;", "【",
                                                  "】",   "&lt;"};
  std::vector<std::string> out;
  out.reserve(titles.size());
  for (const std::string& t : titles) {
    std::string s = t;
    for (std::string_view r : kRemoved) s = common::ReplaceAll(s, r, "");
    out.push_back(std::move(s));
  }
  return out;
}

std::string format_txt(std::string_view txt) {
  std::string out;
  out.reserve(txt.size());
  for (char c : txt) {
    if (c != '\'' && c != '|' && c != '\\') out += c;
  }
  return out;
}

std::vector<std::string> SplitMainWords(std::string_view word) {
  if (word.find(',') != std::string_view::npos) return common::SplitAny(word, {","});
  if (word.find("，") != std::string_view::npos) return common::SplitAny(word, {"，"});
  return {std::string(word)};
}

bool IsAcceptableTerm(const std::vector<std::string>& mainwords, std::string_view term) {
  for (std::string_view banned : {" ", ".", "www", "com", "net"}) {
    if (term.find(banned) != std::string_view::npos) return false;
  }
  for (const std::string& m : mainwords) {
    if (term.find(m) != std::string_view::npos) return true;
  }
  return false;
}

size_t CountDecimalDigits(std::string_view s) { return CountMatches(DigitClass(), s); }
size_t CountCasedLetters(std::string_view s) { return CountMatches(CasedLetterClass(), s); }

int DelEnVerdict(const std::vector<std::string>& mainwords, std::string_view term) {
  // Digits inside a main keyword count too, unlike its letters.
  if (CountDecimalDigits(term) > kMaxDigits) return 1;
  const size_t letters = CountCasedLetters(term);
  bool any_lettered = false;
  bool contained = false;
  for (const std::string& m : mainwords) {
    const size_t own = CountCasedLetters(m);
    if (own == 0) continue;
    any_lettered = true;
    if (term.find(m) == std::string_view::npos) continue;
    // Rejects at once, whatever later keywords would allow: "iPad iPhone" has 10 letters, 6 beyond
    // "iPad".
    if (letters > own && letters - own > kMaxExtraLetters) return 1;
    contained = true;
  }
  if (!any_lettered) return letters > kMaxExtraLetters ? 1 : 0;
  // Groups as (contained || few letters) ? 0 : 1.
  return contained || letters <= kMaxExtraLetters ? 0 : 1;
}

}  // namespace quillon
