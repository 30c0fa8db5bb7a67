// The text rules of the spider task: how collected titles and terms are
// cleaned, how a definition's main keywords are split, and the Latin-letter
// and digit filter (`del_en`) that keeps keyword lists mostly Chinese.
//
// Everything here is pure; the one database read of `del_en` (the setting)
// is in spider_task.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// Each title with every "<em>", "</em>", "<!--red_beg-->", "<!--red_end-->",
// "&gt;", "【", "】" and "&lt;" removed, in that order; same length and order.
// No other entity is decoded.
std::vector<std::string> formatTitle(const std::vector<std::string>& titles);

// `txt` without any single quote, bar or backslash.
std::string format_txt(std::string_view txt);

// The main keywords of a definition's `word` text: split at "," when it holds
// one, otherwise at the full-width "，" when it holds one, otherwise the whole
// text. Empty pieces are kept (an empty piece lets every term through the
// main-keyword test).
std::vector<std::string> SplitMainWords(std::string_view word);

// Whether a term may become a keyword by its shape: no space, no ".", none
// of "www", "com", "net" (case-sensitive), and at least one main keyword
// contained in it. `term` is already trimmed.
bool IsAcceptableTerm(const std::vector<std::string>& mainwords, std::string_view term);

// Decimal digits of any script (Unicode Nd: ASCII, full-width, Arabic-Indic,
// Devanagari, ...).
size_t CountDecimalDigits(std::string_view s);
// Cased letters of any script (Unicode Lu, Ll, Lt: Latin, full-width Latin,
// Greek, Cyrillic, ...). Han characters and other uncased letters do not count.
size_t CountCasedLetters(std::string_view s);

// The filter's verdict with the setting on: 0 accepts, 1 rejects. A term may
// carry at most 3 digits, and at most 3 cased letters beyond those of a
// lettered main keyword it contains.
int DelEnVerdict(const std::vector<std::string>& mainwords, std::string_view term);

}  // namespace quillon
