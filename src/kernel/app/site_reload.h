// Template reload without a restart: the template set in force, the one
// reload step, and the thread that runs it when SIGHUP asks.
//
// The set in force is one immutable TemplateSet behind a shared_ptr. Each
// request takes the pointer once, when it starts, and renders with that set
// to its end, so a reload never changes a page half-way and drops no
// connection. A reload loads and checks the whole folder with the same
// loader as the start; only when every file passes is the new set swapped
// in, the rendered pages dropped and the domain map read again at once.
// Otherwise the old set stays in force and one console line names the file
// and line that failed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/status.h"
#include "kernel/app/stop_signals.h"
#include "kernel/cache/page_cache.h"
#include "kernel/http/request.h"
#include "kernel/pages/routes.h"
#include "kernel/template/template_set.h"

namespace quillon {

// The template set requests start with. Thread-safe.
class LiveTemplates {
 public:
  explicit LiveTemplates(std::shared_ptr<const tmpl::TemplateSet> set) : set_(std::move(set)) {}
  LiveTemplates(const LiveTemplates&) = delete;
  LiveTemplates& operator=(const LiveTemplates&) = delete;

  std::shared_ptr<const tmpl::TemplateSet> Get() const;
  void Set(std::shared_ptr<const tmpl::TemplateSet> set);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const tmpl::TemplateSet> set_;  // guarded by mu_; never null
};

// What a reload renews.
struct ReloadTargets {
  std::string templates_dir;
  LiveTemplates* templates = nullptr;
  // Rendered pages to drop; null when pages are not stored.
  PageCache* cache = nullptr;
  // Reads the domain map again (one refresh scan).
  std::function<void()> refresh_domains;
};

// One reload: load and check every file of the folder; on success swap the
// set in, clear the page cache, rescan the domains and print "Templates
// reloaded: N files"; on failure change nothing and print "Template reload
// failed: <file>:<line>: <reason>; the previous templates stay in force".
// Gives back the loader's status.
common::Status ReloadSite(const ReloadTargets& targets);

// Answers `request` with the set in force when it starts. A page rendered
// with a set that was replaced while it rendered may have been stored after
// the reload cleared the cache; such a request clears it again once done,
// so no page of an old set outlives the requests that were in flight.
http::Response ServeWithLiveTemplates(const http::Request& request, const SiteView& site,
                                      const LiveTemplates& templates);

// Runs `reload` on a thread of its own on each SIGHUP. SIGHUPs that come
// while a reload runs make one more reload after it, not one each. Stops and
// joins its thread on destruction, after unregistering from the signals.
class ReloadWorker {
 public:
  ReloadWorker(StopSignals& signals, std::function<void()> reload);
  ~ReloadWorker();
  ReloadWorker(const ReloadWorker&) = delete;
  ReloadWorker& operator=(const ReloadWorker&) = delete;

  // Asks for a reload and returns at once.
  void Request();

 private:
  void Loop();

  StopSignals& signals_;
  const std::function<void()> reload_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool requested_ = false;  // guarded by mu_
  bool closing_ = false;    // guarded by mu_
  std::thread thread_;
};

}  // namespace quillon
