/*
 * Replaces the templates of a running server while requests go on. SIGHUP reaches
 * ReloadWorker::Request, which only sets a flag; the worker's thread then runs the reload function
 * it was given. ReloadSite loads first and touches shared state only after success. Requests meet
 * a reload only in LiveTemplates, whose mutex covers the pointer and not the rendering.
 */
#include "kernel/app/site_reload.h"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/console.h"

namespace quillon {

namespace {

// The regular files the loader reads from `dir`.
size_t CountFiles(const std::string& dir) {
  std::error_code ec;
  size_t n = 0;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) ++n;
  }
  return n;
}

// The loader's message without its "template: " lead, so the line reads
// "<file>:<line>: <reason>".
std::string_view WithoutLead(std::string_view message) {
  constexpr std::string_view kLead = "template: ";
  if (message.substr(0, kLead.size()) == kLead) message.remove_prefix(kLead.size());
  return message;
}

}  // namespace

// The caller gets its own reference, which keeps a replaced set alive until its last request ends.
std::shared_ptr<const tmpl::TemplateSet> LiveTemplates::Get() const {
  std::lock_guard<std::mutex> lock(mu_);
  return set_;
}

void LiveTemplates::Set(std::shared_ptr<const tmpl::TemplateSet> set) {
  std::lock_guard<std::mutex> lock(mu_);
  set_ = std::move(set);
}

common::Status ReloadSite(const ReloadTargets& targets) {
  auto loaded = tmpl::TemplateSet::LoadDir(targets.templates_dir);
  if (!loaded.ok()) {
    common::ConsoleWrite("Template reload failed: " + std::string(WithoutLead(loaded.status().message())) +
                         "; the previous templates stay in force\n");
    return loaded.status();
  }
  const size_t files = CountFiles(targets.templates_dir);
  // Swap before clearing: the other way round, a request starting in between would store a page of
  // the old set in the emptied cache.
  targets.templates->Set(std::move(loaded).value());
  if (targets.cache) targets.cache->Clear();
  if (targets.refresh_domains) targets.refresh_domains();
  common::ConsoleWrite("Templates reloaded: " + std::to_string(files) + (files == 1 ? " file\n" : " files\n"));
  return common::Status::Ok();
}

http::Response ServeWithLiveTemplates(const http::Request& request, const SiteView& site,
                                      const LiveTemplates& templates) {
  SiteView view = site;
  view.templates = templates.Get();
  http::Response response = Route(request, view);
  // Comparing pointers is enough, because `view` still holds the old set and its address cannot be
  // reused.
  if (view.cache && templates.Get() != view.templates) view.cache->Clear();
  return response;
}

ReloadWorker::ReloadWorker(StopSignals& signals, std::function<void()> reload)
    : signals_(signals), reload_(std::move(reload)) {
  thread_ = std::thread([this] { Loop(); });
  signals_.OnReload([this] { Request(); });
}

ReloadWorker::~ReloadWorker() {
  // Unregistering comes first, so that no signal calls Request on a worker being destroyed. The
  // join below waits for a running reload.
  signals_.OnReload(nullptr);
  {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void ReloadWorker::Request() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    requested_ = true;
  }
  cv_.notify_all();
}

void ReloadWorker::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    cv_.wait(lock, [this] { return requested_ || closing_; });
    if (closing_) return;
    // Cleared before the reload runs, so a request arriving meanwhile sets it again and leads to
    // another round.
    requested_ = false;
    lock.unlock();
    reload_();
    lock.lock();
  }
}

}  // namespace quillon
