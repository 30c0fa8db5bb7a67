// The pieces of a new article body that need no database: the sentence
// count, where the keywords go, the paragraph breaks and their markup, and
// the recommended-reading block. Every draw comes from the kernel's
// generator (common::RandomBelow), in the order the functions name, so a
// seeded generator gives the same article every time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// No article draws more sentences than this, whatever the settings say: a
// mistyped `maxjuzi` must not make one article a million statements.
inline constexpr int64_t kMaxSentenceCount = 1000;

// The opening tag of every paragraph (29 characters).
inline constexpr std::string_view kParagraphOpen = "<p style=\"text-indent: 2em;\">";
inline constexpr std::string_view kParagraphClose = "</p>";

// The sentence count S, uniform among `min` to `max` - 1: S starts at 0 and
// is redrawn below `max` while it is below `min`. Settings that leave that
// draw no range are made to: `min` below 2 counts as 2 (one sentence is the
// least an article holds), both are capped at kMaxSentenceCount, and a `max`
// not above `min` gives S = `min` without a draw.
int64_t DrawSentenceCount(int64_t min, int64_t max);

// Works the keywords into the sentences: K = min(sentences, keywords)
// distinct positions are drawn below the number of sentences, one after the
// other; the k-th keyword goes into the sentence at the k-th position, after
// its first "，" or at its end (a draw below 2, 0 = after the comma) when it
// has one, at its end otherwise.
void WorkInKeywords(std::vector<std::string>* sentences, const std::vector<std::string>& keywords);

// The paragraph breaks of a body of `count` sentences, ascending. B is a draw
// below 4 plus 1; each break is drawn below count - 1 and redrawn while it
// is 0 or already drawn, so breaks lie between 1 and count - 2. A short body
// has fewer places than B: then only as many breaks are drawn as there are
// places (none below 3 sentences), so the draw always ends.
std::vector<int64_t> DrawBreaks(int64_t count);

// The body: the sentences joined, with kParagraphOpen before sentence 0 and
// kParagraphClose after the last, and for every later break t an opening
// tag before sentence breaks[t] and a closing tag after sentence
// breaks[t-1]. With fewer than two breaks the body is one paragraph.
std::string MarkParagraphs(const std::vector<std::string>& sentences, const std::vector<int64_t>& breaks);

// The recommended-reading block for a pool entry, or "" when the entry has
// no title or no address, or the address is not http:// or https:// (the
// address comes from the cloud; any other scheme, javascript: among them,
// would run on every page showing the article). The address is HTML-escaped
// in both places it appears.
std::string LinkBlock(std::string_view title, std::string_view url);

// &, <, >, ' and " as character references.
std::string EscapeHtml(std::string_view text);

}  // namespace quillon
