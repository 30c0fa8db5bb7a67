/*
 * Answers requests for a domain's robots.txt and for its XML sitemap, which is built from the
 * database on each request. A sitemap path is first turned into a part number, then a connection
 * is taken and the builder lays the domain's addresses on one number line: the home page is 0,
 * categories follow from 1, and articles come after them in ascending id. A part is a window of
 * equal width on that line. When everything fits in one window the main address holds the whole
 * list, otherwise an index of the parts.
 */
#include "kernel/pages/robots_sitemap.h"

#include <algorithm>
#include <vector>

#include "common/text.h"
#include "kernel/pages/canonical.h"

namespace quillon {

namespace {

// UrlsPerPart subtracts the sizes of this string and the closing one from the byte limit, so text
// added to a part's frame must go into them to be counted.
constexpr std::string_view kUrlsetOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
constexpr std::string_view kUrlsetClose = "</urlset>\n";
constexpr std::string_view kIndexOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
constexpr std::string_view kIndexClose = "</sitemapindex>\n";
// One <url> without its address: the tags, a date and the line break.
constexpr std::string_view kEntryTags = "<url><loc></loc><lastmod>YYYY-MM-DD</lastmod></url>\n";
constexpr size_t kMaxIdDigits = 20;  // an int64 with its sign
// The ampersand is already escaped for XML, so the estimate of the longest address counts all five
// of its bytes.
constexpr std::string_view kListPath = "/list?w=&amp;d=";

// A `date` the sitemap can carry: YYYY-MM-DD with a real month and day.
bool IsW3cDate(std::string_view d) {
  // The length is tested first because the index reads after it rely on ten characters.
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (d[i] < '0' || d[i] > '9') return false;
  }
  const int month = (d[5] - '0') * 10 + (d[6] - '0');
  const int day = (d[8] - '0') * 10 + (d[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && d.substr(0, 4) != "0000";
}

// Writes both address pieces as they stand, so escaping is up to the caller. Articles share one
// prefix and pass their id as the rest. A null or malformed date drops the lastmod element, which
// the sitemap format allows.
void AppendEntry(std::string* out, std::string_view loc_prefix, std::string_view loc_rest, const db::Value& date) {
  *out += "<url><loc>";
  *out += loc_prefix;
  *out += loc_rest;
  *out += "</loc>";
  if (date && IsW3cDate(*date)) {
    *out += "<lastmod>";
    *out += *date;
    *out += "</lastmod>";
  }
  *out += "</url>\n";
}

struct Category {
  std::string word_id;
  db::Value newest_date;
};

// What every part needs: the home page's date and the categories. The
// article count is read only for the index.
struct Contents {
  db::Value newest_date;
  std::vector<Category> categories;
};

// Newest means the highest id among articles that have a date, not the latest date. Categories
// come in ascending id, and that order fixes their address numbers, so separately built parts
// depend on it. A category without a dated article gets a null date and is still listed.
common::Result<Contents> ReadContents(db::Connection& conn, int64_t domain_id) {
  Contents c;
  auto newest =
      conn.Query("select `date` from `article` where `domain_id`=? and `date` is not null order by `id` desc limit 1",
                 {domain_id});
  if (!newest.ok()) return newest.status().WithContext("sitemap: newest article");
  if (!newest->rows.empty()) c.newest_date = newest->rows[0][0];
  auto sorts = conn.Query(
      "select s.`word_id`,(select a.`date` from `article` a where a.`domain_id`=? and a.`word_id`=s.`word_id` "
      "and a.`date` is not null order by a.`id` desc limit 1) from `sorts` s where s.`domain_id`=? order by s.`id` asc",
      {domain_id, domain_id});
  if (!sorts.ok()) return sorts.status().WithContext("sitemap: categories");
  c.categories.reserve(sorts->rows.size());
  for (const db::Row& row : sorts->rows) c.categories.push_back({row.Text(0), row[1]});
  return c;
}

// The id of the domain's article number `ordinal` (from 0) in ascending id,
// nullopt when it has fewer. Costs an index walk of `ordinal` entries.
common::Result<std::optional<int64_t>> ArticleIdAt(db::Connection& conn, int64_t domain_id, int64_t ordinal) {
  auto rs =
      conn.Query("select `id` from `article` where `domain_id`=? order by `id` limit 1 offset ?", {domain_id, ordinal});
  if (!rs.ok()) return rs.status().WithContext("sitemap: article at");
  // Too few articles is a normal answer, not a failure: BuildSitemap uses it to learn that an
  // address number does not exist.
  if (rs->rows.empty()) return std::optional<int64_t>();
  return std::optional<int64_t>(common::IntOr(rs->rows[0][0]));
}

// Appends up to `count` articles in ascending id from `first_id` on, a chunk
// at a time.
common::Status AppendArticles(db::Connection& conn, int64_t domain_id, std::string_view loc_prefix, int64_t first_id,
                              int64_t count, std::string* out) {
  int64_t next_id = first_id;
  while (count > 0) {
    const int64_t chunk = std::min(count, kSitemapChunkRows);
    // Seeks by id instead of offset, so later chunks need not walk the rows already written. With
    // chunks of 1000 and a count of 2500, the limits are 1000, 1000 and 500.
    auto rows = conn.Query("select `id`,`date` from `article` where `domain_id`=? and `id`>=? order by `id` limit ?",
                           {domain_id, next_id, chunk});
    if (!rows.ok()) return rows.status().WithContext("sitemap: articles");
    for (const db::Row& row : rows->rows) AppendEntry(out, loc_prefix, row.Text(0), row[1]);
    if (static_cast<int64_t>(rows->rows.size()) < chunk) break;  // the last ones
    next_id = common::IntOr(rows->rows.back()[0]) + 1;
    count -= chunk;
  }
  return common::Status::Ok();
}

}  // namespace

// Returns 0 for the main address and k for "/sitemap-k.xml". Prefix and suffix cannot overlap, so
// the length left for the digits is never negative.
std::optional<int64_t> SitemapPart(std::string_view path) {
  if (path == "/sitemap.xml") return 0;
  constexpr std::string_view kPrefix = "/sitemap-";
  constexpr std::string_view kSuffix = ".xml";
  if (!path.starts_with(kPrefix) || !path.ends_with(kSuffix)) return std::nullopt;
  const std::string_view digits = path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
  // Refusing a leading zero gives each part a single address and keeps 0 for the main one. Nine
  // digits at most keep the number small enough for the window arithmetic in BuildSitemap.
  if (digits.empty() || digits.size() > 9 || digits[0] == '0') return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return common::ParseDecimal(digits);
}

// Divides the bytes left inside the frame by the largest possible entry, so a full part stays
// within both limits. The floor of 1 keeps per_part usable as a divisor even for a huge address.
int64_t UrlsPerPart(size_t longest_loc_bytes) {
  const int64_t room = kMaxSitemapBytes - static_cast<int64_t>(kUrlsetOpen.size() + kUrlsetClose.size());
  const int64_t entry = static_cast<int64_t>(kEntryTags.size() + longest_loc_bytes);
  return std::max<int64_t>(1, std::min(kMaxSitemapUrls, room / entry));
}

std::string SitemapLoc(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size() + 16);
  for (char ch : url) {
    // Without the unsigned cast, a byte above 0x7f could be negative and index outside kHex. As it
    // is, 0xC3 becomes %C3.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '\'':
        out += "&apos;";
        continue;
      default:
        break;
    }
    // Not allowed in a URI (RFC 3986): controls, space, non-ASCII, and
    // " < > \ ^ ` { | }.
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' ||
        c == '|' || c == '}') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
      continue;
    }
    // A percent sign arrives here unchanged, so sequences already encoded are not encoded twice.
    out += static_cast<char>(c);
  }
  return out;
}

common::Result<std::string> BuildSitemap(db::Connection& conn, const domainConfig& domain, std::string_view origin,
                                         int64_t part, int64_t per_part) {
  const int64_t domain_id = common::IntOr(std::string_view(domain.id));
  auto contents = ReadContents(conn, domain_id);
  if (!contents.ok()) return contents.status();
  const std::string origin_loc = SitemapLoc(origin);
  const std::string article_loc = SitemapLoc(ArticlePrefix(domain, origin));
  if (per_part <= 0) {
    // Compares the longest article address with the longest category address, which carries two
    // ids.
    const size_t longest =
        std::max(article_loc.size() + kMaxIdDigits, origin_loc.size() + kListPath.size() + 2 * kMaxIdDigits);
    per_part = UrlsPerPart(longest);
  }
  const int64_t categories = static_cast<int64_t>(contents->categories.size());
  const int64_t first_article = 1 + categories;  // the address number of the first article
  // More than one part when address number per_part exists.
  bool several = per_part < first_article;
  // With 3 categories and per_part 10, first_article is 4, so the article with ordinal 6 decides
  // whether a second part exists.
  if (!several) {
    auto beyond = ArticleIdAt(conn, domain_id, per_part - first_article);
    if (!beyond.ok()) return beyond.status();
    several = beyond->has_value();
  }
  std::string out;
  if (part == 0 && several) {
    auto count = conn.Query("select count(*) from `article` where `domain_id`=?", {domain_id});
    if (!count.ok()) return count.status().WithContext("sitemap: count");
    const int64_t total = first_article + (count->rows.empty() ? 0 : common::IntOr(count->rows[0][0]));
    // Rounds up: 21 addresses at 10 per part give (21 + 9) / 10 = 3 parts.
    const int64_t parts = (total + per_part - 1) / per_part;
    out += kIndexOpen;
    for (int64_t k = 1; k <= parts; ++k) {
      out += "<sitemap><loc>" + origin_loc + "/sitemap-" + std::to_string(k) + ".xml</loc></sitemap>\n";
    }
    out += kIndexClose;
    return out;
  }
  if (part > 0 && !several) return common::Status::NotFound("no such sitemap part");
  const int64_t from = part == 0 ? 0 : (part - 1) * per_part;
  const int64_t to = from + per_part;
  // The part's first article, found before anything is written: a part
  // past the end does not exist.
  std::optional<int64_t> first_id;
  // A window that starts before the articles begins with ordinal 0. With first_article 4 and
  // per_part 10, part 2 starts at address 10, which is ordinal 6.
  if (to > first_article) {
    auto at = ArticleIdAt(conn, domain_id, std::max<int64_t>(0, from - first_article));
    if (!at.ok()) return at.status();
    first_id = *at;
  }
  // A window that starts at the home page or a category is still valid without articles.
  if (from >= first_article && !first_id) return common::Status::NotFound("no such sitemap part");
  out.reserve(static_cast<size_t>(per_part) * (kEntryTags.size() + article_loc.size() + 8) / 2 + kUrlsetOpen.size());
  out += kUrlsetOpen;
  if (from == 0) AppendEntry(&out, origin_loc, "/", contents->newest_date);
  for (int64_t i = std::max<int64_t>(from, 1); i < std::min(to, first_article); ++i) {
    const Category& c = contents->categories[static_cast<size_t>(i - 1)];
    AppendEntry(&out, origin_loc, "/list?w=" + c.word_id + "&amp;d=" + domain.id, c.newest_date);
  }
  if (first_id) {
    // Only the slots not taken by the home page and categories are left: part 1 in that example
    // has 10 - 4 = 6.
    const int64_t count = to - std::max(from, first_article);
    if (const common::Status s = AppendArticles(conn, domain_id, article_loc, *first_id, count, &out); !s.ok()) {
      return s;
    }
  }
  out += kUrlsetClose;
  return out;
}

http::Response RobotsTxt(const http::Request&, const SiteView& site, const RequestSite& where) {
  if (!where.domain || !site.domains) return http::Response::NotFound();
  // Taken once, so the robots text and the canonical setting come from the same group.
  const auto group = site.domains->Group();
  http::Response r;
  r.content_type = std::string(kRobotsContentType);
  r.body = group->robots_text;
  // The leading line break keeps the Sitemap line separate even if the robots text does not end
  // with one.
  r.body += "\nSitemap: " + SiteOrigin(where, *where.domain, group->canonical) + "/sitemap.xml\n";
  return r;
}

http::Response SitemapPage(const http::Request& request, const SiteView& site, const RequestSite& where) {
  const auto part = SitemapPart(request.path);
  const auto& domain = where.domain;
  if (!part || !domain || !site.pool) return http::Response::NotFound();
  auto lease = site.pool->Acquire();
  if (!lease.ok()) return http::Response::Status(500);
  auto xml = BuildSitemap(**lease, *domain, RequestOrigin(where, site), *part);
  if (!xml.ok()) {
    // A part past the end is a 404, while database failures become a 500.
    return xml.status().code() == common::StatusCode::kNotFound ? http::Response::NotFound()
                                                                : http::Response::Status(500);
  }
  http::Response r;
  r.content_type = std::string(kXmlContentType);
  r.body = std::move(xml).value();
  return r;
}

}  // namespace quillon
