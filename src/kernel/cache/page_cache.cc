/*
 * Keeps rendered pages in memory under a byte limit and lets concurrent requests for one key share
 * a render. Get serves a stored page that the watch still finds current, waits for a render under
 * way, or goes on to RenderAndStore, which runs the callback unlocked and then stores and
 * publishes the result under mu_. map_ points into lru_, whose front is the page used last, and
 * bytes_ sums the stored sizes, so the three must change together. Pages are handed out as shared
 * pointers and outlive their eviction.
 */
#include "kernel/cache/page_cache.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "kernel/http/gzip.h"
#include "kernel/http/limits.h"

namespace quillon {

namespace {

// A strong tag from the bytes: CRC-32 and Adler-32 side by side, 64 bits.
std::string TagOf(std::string_view bytes, std::string_view suffix) {
  const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
  const auto crc = crc32_z(crc32_z(0, nullptr, 0), data, bytes.size());
  const auto adler = adler32_z(adler32_z(0, nullptr, 0), data, bytes.size());
  // The text abc gives "352441c2024d0127", or "352441c2024d0127-gz" with the gzip suffix; each sum
  // has 32 bits and so 8 digits.
  char buf[40];
  std::snprintf(buf, sizeof buf, "\"%08lx%08lx", static_cast<unsigned long>(crc), static_cast<unsigned long>(adler));
  return std::string(buf) + std::string(suffix) + "\"";
}

// A copy of an answer without a file body (responses are move-only because
// of the file they may own).
http::Response CopyOf(const http::Response& r) {
  http::Response c;
  c.status = r.status;
  c.content_type = r.content_type;
  c.body = r.body;
  c.content_encoding = r.content_encoding;
  c.headers = r.headers;
  return c;
}

}  // namespace

PageCache::PageCache(const ChangeWatch* watch, size_t max_bytes, const common::Clock& clock,
                     std::chrono::milliseconds flight_wait, std::chrono::milliseconds stale_bound)
    : watch_(watch), max_bytes_(max_bytes), clock_(clock), flight_wait_(flight_wait), stale_bound_(stale_bound) {}

std::shared_ptr<CachedPage> PageCache::MakePage(http::Response response, std::time_t modified) {
  auto page = std::make_shared<CachedPage>();
  page->content_type = std::move(response.content_type);
  page->body = std::move(response.body);
  if (http::IsCompressible(page->content_type) && page->body.size() >= http::kGzipMinBytes) {
    auto gz = http::GzipCompress(page->body);
    if (gz.ok()) page->gzip = std::move(gz).value();
  }
  // Renders reserve generously and compression sizes for the worst case:
  // stored pages keep only their bytes, which are what the cap counts.
  page->body.shrink_to_fit();
  page->gzip.shrink_to_fit();
  page->etag = TagOf(page->body, "");
  // This tag is also made from the plain body and differs by its suffix alone, so a copy in one
  // encoding does not validate the other.
  if (!page->gzip.empty()) page->gzip_etag = TagOf(page->body, "-gz");
  page->modified = modified;
  page->bytes = page->content_type.capacity() + page->body.capacity() + page->gzip.capacity() + page->etag.capacity() +
                page->gzip_etag.capacity() + kEntryOverheadBytes;
  return page;
}

void PageCache::Prepared(CachedPage& page) const {
  size_t before = 0;
  for (const auto& head : page.heads) before += head.capacity();
  prepare_(page);
  size_t after = 0;
  for (auto& head : page.heads) {
    head.shrink_to_fit();
    after += head.capacity();
  }
  // Replaces the old heads' share, so that preparing a copy does not count them twice: 5000 bytes
  // with heads going from 300 to 320 become 5020.
  page.bytes = page.bytes - before + after;
}

// Tells only that no change seen so far outdates the page; Get and Peek check the watch's age
// first. Callers hold mu_, so the watch's lock is taken inside it.
bool PageCache::Valid(const CachedPage& page, uint64_t context) const {
  return page.context == context && watch_->Current(page.epoch, page.scopes);
}

std::shared_ptr<const CachedPage> PageCache::Peek(const std::string& key, uint64_t context) {
  const auto age = watch_->Age();
  if (!age || *age > watch_->bound()) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = map_.find(key);
  if (it == map_.end() || !Valid(*it->second->page, context)) return nullptr;
  // Splicing moves the node itself, so the iterator kept in map_ stays good.
  lru_.splice(lru_.begin(), lru_, it->second);
  ++stats_.hits;
  return it->second->page;
}

PageCache::Outcome PageCache::Get(const std::string& key, uint64_t context, const Render& render) {
  const auto age = watch_->Age();
  if (!age || *age > watch_->bound()) {
    // Changes may have gone unseen: store nothing, and serve a stored page
    // only as a stale answer within the stale bound.
    {
      std::lock_guard<std::mutex> lock(mu_);
      // With a bound of 1 s and a stale bound of 60 s, an age of 2500 ms is served as stale and
      // reported as 2 seconds. A page already known to be outdated is still refused.
      if (age && *age <= stale_bound_) {
        auto it = map_.find(key);
        if (it != map_.end() && Valid(*it->second->page, context)) {
          lru_.splice(lru_.begin(), lru_, it->second);
          ++stats_.stale;
          return Outcome{it->second->page, std::nullopt, true, std::chrono::duration_cast<std::chrono::seconds>(*age)};
        }
      }
      ++stats_.unfresh;
    }
    Rendered r = render();
    return Outcome{nullptr, std::move(r.response), false};
  }
  std::shared_ptr<Flight> flight;
  {
    std::unique_lock<std::mutex> lock(mu_);
    auto it = map_.find(key);
    if (it != map_.end() && Valid(*it->second->page, context)) {
      lru_.splice(lru_.begin(), lru_, it->second);
      ++stats_.hits;
      return Outcome{it->second->page, std::nullopt, true};
    }
    auto f = flights_.find(key);
    if (f == flights_.end()) {
      flight = std::make_shared<Flight>();
      flights_.emplace(key, flight);
    } else {
      // This copy keeps the flight readable after finish has taken it out of flights_.
      std::shared_ptr<Flight> other = f->second;
      ++stats_.waiting;
      const bool done = clock_.WaitFor(lock, flight_done_, flight_wait_, [&] { return other->done; });
      --stats_.waiting;
      if (done) {
        if (other->page && Valid(*other->page, context)) {
          ++stats_.hits;
          return Outcome{other->page, std::nullopt, true};
        }
        // An answer that was not stored has no epoch or scopes to check, so it goes only to
        // requests that waited for it with the same context. After a throw or a file answer there
        // is nothing to share, and the waiter renders for itself.
        if (!other->page && other->answer && other->context == context) {
          return Outcome{nullptr, CopyOf(*other->answer), false};
        }
      }
      // Waited too long, or the result does not fit this request: render
      // without a flight of our own.
    }
  }
  return RenderAndStore(key, context, render, flight);
}

PageCache::Outcome PageCache::RenderAndStore(const std::string& key, uint64_t context, const Render& render,
                                             const std::shared_ptr<Flight>& flight) {
  // A change found while rendering gets a higher number: a page begun at 7 whose domain is marked
  // 8 fails Valid at its next lookup.
  const uint64_t epoch = watch_->Epoch();  // before the page reads anything
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(mu_);
    generation = generation_;
  }
  auto finish = [&](std::shared_ptr<const CachedPage> page, const http::Response* answer) {
    // Called with mu_ held.
    if (!flight) return;
    flight->done = true;
    flight->context = context;
    flight->page = std::move(page);
    if (answer && !answer->file) flight->answer = CopyOf(*answer);
    auto f = flights_.find(key);
    if (f != flights_.end() && f->second == flight) flights_.erase(f);
    flight_done_.notify_all();
  };
  Rendered r;
  try {
    r = render();
  } catch (...) {
    // Without this the flight would stay in flights_, and later misses on the key would wait for a
    // render that has ended.
    std::lock_guard<std::mutex> lock(mu_);
    finish(nullptr, nullptr);
    throw;
  }
  std::shared_ptr<CachedPage> page;
  if (r.response.status == 200 && !r.response.file && r.response.content_encoding.empty()) {
    page = MakePage(std::move(r.response), clock_.WallSeconds());
    page->scopes = std::move(r.scopes);
    page->epoch = epoch;
    page->context = context;
    page->bytes += key.capacity();
    if (prepare_) Prepared(*page);
  }
  std::lock_guard<std::mutex> lock(mu_);
  ++stats_.renders;
  if (!page) {
    auto it = map_.find(key);
    // The key now gives an answer that is not stored, so an outdated page under it is dropped; one
    // still valid stays.
    if (it != map_.end() && !Valid(*it->second->page, context)) EraseLocked(it);
    finish(nullptr, &r.response);
    return Outcome{nullptr, std::move(r.response), false};
  }
  std::shared_ptr<const CachedPage> stored = page;
  // When Clear ran during the render, the page goes to the caller and the waiters but not into the
  // map.
  if (generation == generation_) stored = StoreLocked(key, std::move(page));
  finish(stored, nullptr);
  return Outcome{std::move(stored), std::nullopt, false};
}

std::shared_ptr<const CachedPage> PageCache::StoreLocked(const std::string& key,
                                                         std::shared_ptr<const CachedPage> page) {
  auto it = map_.find(key);
  if (it != map_.end()) {
    // A page made again within the second of the one it replaces must not
    // carry the same Last-Modified, or a client holding the old bytes would
    // be told they are current.
    const CachedPage& old = *it->second->page;
    // If both were made in second 100, the new page gets 101, and a third one in that second 102.
    // Equal tags mean equal content, so the date may stay.
    if (old.etag != page->etag && page->modified <= old.modified) {
      auto bumped = std::make_shared<CachedPage>(*page);
      bumped->modified = old.modified + 1;
      if (prepare_) Prepared(*bumped);  // the heads name the date
      page = std::move(bumped);
    }
    EraseLocked(it);
  }
  // A page larger than the whole limit is served but not kept; the one it replaces is already
  // gone.
  if (page->bytes > max_bytes_) return page;
  lru_.push_front(Node{key, page});
  map_.emplace(key, lru_.begin());
  bytes_ += page->bytes;
  // The new page fits the limit alone and sits at the front, so the loop ends before reaching it.
  while (bytes_ > max_bytes_ && !lru_.empty()) {
    ++stats_.evictions;
    EraseLocked(map_.find(lru_.back().key));
  }
  return page;
}

void PageCache::EraseLocked(std::unordered_map<std::string, std::list<Node>::iterator>::iterator it) {
  // Read first, because erasing the node may free the page.
  bytes_ -= it->second->page->bytes;
  lru_.erase(it->second);
  map_.erase(it);
}

void PageCache::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  map_.clear();
  lru_.clear();
  bytes_ = 0;
  ++generation_;
}

size_t PageCache::DropDomains(const std::vector<int64_t>& ids) {
  std::lock_guard<std::mutex> lock(mu_);
  size_t dropped = 0;
  for (auto it = map_.begin(); it != map_.end();) {
    const auto& scopes = it->second->page->scopes;
    // Taken before the erase, which invalidates the erased iterator but not this one.
    auto next = std::next(it);
    // Only the first scope is compared: a page with scopes 3 and 7 is dropped for 3 but kept for
    // 7.
    if (!scopes.empty() && std::find(ids.begin(), ids.end(), scopes.front()) != ids.end()) {
      EraseLocked(it);
      ++dropped;
    }
    it = next;
  }
  return dropped;
}

PageCache::Stats PageCache::stats() const {
  std::lock_guard<std::mutex> lock(mu_);
  Stats s = stats_;
  s.pages = map_.size();
  s.bytes = bytes_;
  return s;
}

}  // namespace quillon
