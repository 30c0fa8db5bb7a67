/*
 * Turns sentences, keywords and a link into the text of one article, using only the arguments and
 * the shared random generator. The draws come first: a sentence count, then keyword positions in
 * the sentences at hand, then paragraph breaks. MarkParagraphs makes no draw and joins the result
 * into one string, to which the caller appends LinkBlock. Breaks must be drawn for the size of the
 * same vector that is marked up, because they are used as indexes without a range check.
 */
#include "kernel/content/article_body.h"

#include <algorithm>

#include "common/random.h"
#include "common/text.h"
#include "kernel/content/writer_text.h"

namespace quillon {

namespace {

constexpr int64_t kMinSentenceCount = 2;
constexpr int64_t kMaxBreaks = 4;

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && common::EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace

int64_t DrawSentenceCount(int64_t min, int64_t max) {
  min = std::clamp(min, kMinSentenceCount, kMaxSentenceCount);
  // The extra 1 keeps kMaxSentenceCount itself reachable, since a draw excludes `max`: 5000 and
  // 9000 become 1000 and 1001, and only 1000 ends the loop.
  max = std::min(max, kMaxSentenceCount + 1);
  if (max <= min) return min;
  int64_t s = 0;
  while (s < min) s = common::RandomBelow(max);
  return s;
}

void WorkInKeywords(std::vector<std::string>* sentences, const std::vector<std::string>& keywords) {
  const int64_t count = static_cast<int64_t>(sentences->size());
  // The cap at `count` lets the redraw for distinct positions end; with no sentences k is 0 and
  // nothing is drawn.
  const int64_t k = std::min<int64_t>(count, static_cast<int64_t>(keywords.size()));
  std::vector<int64_t> positions;
  positions.reserve(k);
  for (int64_t i = 0; i < k; ++i) {
    int64_t p;
    do {
      p = common::RandomBelow(count);
    } while (std::find(positions.begin(), positions.end(), p) != positions.end());
    positions.push_back(p);
  }
  for (int64_t i = 0; i < k; ++i) {
    std::string& sentence = (*sentences)[positions[i]];
    const std::string& keyword = keywords[i];
    const size_t comma = sentence.find(kFullWidthComma);
    // The second draw happens only when a comma was found, so a sentence without one takes nothing
    // from the generator.
    if (comma != std::string::npos && common::RandomBelow(2) == 0) {
      sentence.insert(comma + kFullWidthComma.size(), keyword);
    } else {
      sentence += keyword;
    }
  }
}

std::vector<int64_t> DrawBreaks(int64_t count) {
  // Drawn even when the body has no place for a break, so this draw is made for every count. With
  // 5 sentences there are 3 places, and a b of 4 is cut to 3.
  const int64_t b = common::RandomBelow(kMaxBreaks) + 1;
  // Places for a break: 1 to count - 2.
  const int64_t places = std::max<int64_t>(count - 2, 0);
  const int64_t wanted = std::min(b, places);
  std::vector<int64_t> breaks;
  breaks.reserve(wanted);
  for (int64_t i = 0; i < wanted; ++i) {
    int64_t p;
    do {
      p = common::RandomBelow(count - 1);
    } while (p == 0 || std::find(breaks.begin(), breaks.end(), p) != breaks.end());
    breaks.push_back(p);
  }
  std::sort(breaks.begin(), breaks.end());
  return breaks;
}

std::string MarkParagraphs(const std::vector<std::string>& sentences, const std::vector<int64_t>& breaks) {
  const size_t n = sentences.size();
  std::string body;
  if (n == 0) return body;
  std::vector<int> opens(n, 0), closes(n, 0);
  opens[0] = 1;
  closes[n - 1] = 1;
  // The closing tag of a paragraph goes after the sentence at the previous
  // break itself, which leaves the sentences between two breaks untagged.
  for (size_t t = 1; t < breaks.size(); ++t) {
    ++opens[static_cast<size_t>(breaks[t])];
    ++closes[static_cast<size_t>(breaks[t - 1])];
  }
  size_t size = 0;
  for (const auto& s : sentences) size += s.size();
  // At most one tag pair per break plus one for the whole body, so the appends below stay within
  // the reserved size.
  body.reserve(size + (breaks.size() + 1) * (kParagraphOpen.size() + kParagraphClose.size()));
  for (size_t i = 0; i < n; ++i) {
    for (int k = 0; k < opens[i]; ++k) body += kParagraphOpen;
    body += sentences[i];
    for (int k = 0; k < closes[i]; ++k) body += kParagraphClose;
  }
  return body;
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the & of a reference just written is not escaped again; text that
  // already holds &amp; becomes &amp;amp;.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string LinkBlock(std::string_view title, std::string_view url) {
  if (title.empty() || url.empty()) return {};
  if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) return {};
  const std::string address = EscapeHtml(url);
  // The title only decides whether there is a block; the visible link text is the address.
  return "<br>推荐阅读:<br><a href='" + address + "' target='_blank'>" + address + "</a>";
}

}  // namespace quillon
