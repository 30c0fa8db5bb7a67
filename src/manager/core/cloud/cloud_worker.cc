/*
 * Keeps the installation in step with the cloud service in repeated cycles: read the account row,
 * copy the master spider list, take entries from the shared pool, then give articles to it. The
 * account record in user_ steers the later steps, so it is read first. Each step builds its own
 * client module and site connection. Run_cloud puts a CloudWorker on a thread and returns the
 * handle that stops, joins or waits for it. An error in a step after the account read ends the
 * worker, and a failed account read ends it after the current cycle.
 */
#include "manager/core/cloud/cloud_worker.h"

#include <algorithm>
#include <limits>

#include "common/db.h"
#include "common/exchange/pool_entry.h"
#include "common/text.h"
#include "manager/core/cloud/client_module.h"
#include "manager/core/cloud/cloud_commands.h"
#include "manager/core/message_box.h"

namespace manager {
namespace {

using common::Result;
using common::Status;

namespace cmd = cloud_commands;

// A take whose answer was lost is asked again this often, after these
// growing pauses.
constexpr int kMarkRetries = 3;
constexpr std::chrono::milliseconds kMarkRetryPause{200};

// Clamps instead of wrapping: 3000000000 becomes 2147483647, not a negative count.
int32_t ToInt32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int64_t CloudInt(const cloud::CloudTable& t, size_t row, std::string_view column) {
  return common::IntOr(std::string_view(t.Text(row, column)));
}

// A client module from the settings stored in the site database now, so a
// change made in the control centre counts from the next step on.
Result<std::unique_ptr<TClientModule1>> MakeClientModule(const Dblink& site,
                                                         const std::atomic<bool>* cancel = nullptr) {
  auto settings = ReadCloudSettings(site);
  if (!settings.ok()) return settings.status();
  return TClientModule1::Create(*settings, cancel);
}

Result<std::unique_ptr<db::Connection>> OpenSite(const Dblink& site) {
  return db::Connection::Open(site.ToConnectionParams());
}

Result<TUserInfo> ReadAccountRow(const Dblink& site, const std::atomic<bool>* cancel = nullptr) {
  auto module = MakeClientModule(site, cancel);
  if (!module.ok()) return module.status();
  auto t = (*module)->Open(cmd::AccountRead());
  if (!t.ok()) return t.status();
  if (t->rows.empty()) return Status::NotFound("cloud: the account key belongs to no account");
  TUserInfo u;
  u.id = t->Text(0, "id");
  // The id goes into command texts unquoted; only a plain number may.
  const auto id = common::ParseDecimal(u.id);
  // Zero and negative ids fail the range test. The parser may take a leading plus, so "+12" is
  // refused by its first character, which is looked at only after the parse succeeded.
  if (!id || *id <= 0 || u.id.front() == '+') return Status::Invalid("cloud: the account id is not a number");
  u.cloud_get = ToInt32(CloudInt(*t, 0, "cloud_get"));
  u.cloud_put = ToInt32(CloudInt(*t, 0, "cloud_put"));
  u.cloud_putok = ToInt32(CloudInt(*t, 0, "cloud_putok"));
  u.level = ToInt32(CloudInt(*t, 0, "level"));
  u.now_get_nums = ToInt32(CloudInt(*t, 0, "now_get_nums"));
  u.now_put_nums = ToInt32(CloudInt(*t, 0, "now_put_nums"));
  u.do_get_work = CloudInt(*t, 0, "do_get_work") != 0;
  u.do_put_work = CloudInt(*t, 0, "do_put_work") != 0;
  return u;
}

CloudCounters CountersOf(const TUserInfo& u) { return CloudCounters{u.cloud_get, u.cloud_put, u.cloud_putok}; }

}  // namespace

// Shows nothing itself, so it can run away from the user-interface thread; setting `cancel` cuts
// the request short.
Result<CloudCounters> ReadStartupAccount(const Dblink& site, const std::atomic<bool>* cancel) {
  auto user = ReadAccountRow(site, cancel);
  if (!user.ok()) return user.status();
  return CountersOf(*user);
}

// On failure the specific error is shown first, then the general message. The result becomes the
// worker's startup_read_ok, and a failure to show the counters does not turn a good read into a
// bad one.
bool ShowStartupAccount(const Result<CloudCounters>& answer, const ShowCountersFn& show_counters) {
  if (!answer.ok()) {
    Messages().ShowMessage(answer.status().message());
    Messages().ShowMessage(std::string(kCloudUnreachableMessage));
    return false;
  }
  if (show_counters) (void)show_counters(*answer);
  return true;
}

// Reads and shows on the calling thread, which is blocked until the service answers or the request
// fails.
bool StartupAccountRead(const Dblink& site, const ShowCountersFn& show_counters) {
  return ShowStartupAccount(ReadStartupAccount(site), show_counters);
}

CloudWorker::CloudWorker(CloudWorkerOptions options, bool startup_read_ok)
    : options_(std::move(options)), last_read_ok_(startup_read_ok) {}

// Sets two flags for two kinds of waiting: stop_ ends pauses, and cancel_ is what the client
// modules watch during a request. stop_ changes under the mutex, so a thread about to sleep in
// WaitUnlessStopped cannot miss the wake-up.
void CloudWorker::RequestStop() {
  {
    common::MutexLock lock(stop_mu_);
    stop_ = true;
  }
  cancel_ = true;
  stop_cv_.notify_all();
}

// A pause supplied in the options replaces the wait between cycles only; the waits between mark
// retries call WaitUnlessStopped directly.
bool CloudWorker::Pause(std::chrono::milliseconds d) {
  if (options_.pause) return options_.pause(d);
  return WaitUnlessStopped(d);
}

bool CloudWorker::WaitUnlessStopped(std::chrono::milliseconds d) {
  common::UniqueLock lock(stop_mu_);
  // The predicate is tested before sleeping and after every wake-up, so an earlier stop returns at
  // once and a spurious wake-up does not shorten the pause.
  stop_cv_.wait_for(lock, d, [this]() REQUIRES(stop_mu_) { return stop_; });
  return !stop_;
}

void CloudWorker::Run() {
  // With a failed start-up read the loop is never entered. A read that fails inside a cycle is
  // noticed here only after that cycle and its pause.
  while (last_read_ok_) {
    {
      common::MutexLock lock(stop_mu_);
      if (stop_) return;
    }
    if (!RunCycle().ok()) return;
    if (!Pause(CloudWorkerOptions::kCyclePause)) return;
  }
}

Status CloudWorker::RunCycle() {
  if (options_.update_mainform_info) {
    if (Status s = options_.update_mainform_info(); !s.ok()) return s;
  }
  // A failed account read is not an error of the cycle: the rest runs with
  // the previous record, and the worker ends after this cycle.
  (void)ReadAccount();
  // A cancelled read looks like any failed read, so the flag is tested here to keep a stop from
  // going on into the spider list.
  if (cancel_) return Status::Unavailable("cloud worker stopped");
  if (Status s = SyncSpiders(); !s.ok()) return s;
  if (auto fetched = FetchFromPool(); !fetched.ok()) return fetched.status();
  if (auto given = ContributeToPool(); !given.ok()) return given.status();
  return Status::Ok();
}

// user_ is replaced only after the read succeeded and the counters were shown, so a failure leaves
// the previous record whole. Before the first success that record is empty, with both work
// switches off.
Status CloudWorker::ReadAccount() {
  auto user = ReadAccountRow(options_.site, &cancel_);
  if (!user.ok()) {
    last_read_ok_ = false;
    return user.status();
  }
  if (options_.show_counters) {
    if (Status s = options_.show_counters(CountersOf(*user)); !s.ok()) {
      // The console is going away: nothing more is to be shown or done.
      last_read_ok_ = false;
      // Raises cancel_ as well, which RunCycle tests as soon as this method returns.
      RequestStop();
      return s;
    }
  }
  user_ = std::move(user).value();
  last_read_ok_ = true;
  return Status::Ok();
}

// Makes the local list match the cloud's, with `tag` as the key: update or insert each cloud row,
// delete local tags the cloud no longer has, then give all rows the same `word`. The cloud list is
// fetched before the site database is opened, so an unreachable service changes nothing locally.
Status CloudWorker::SyncSpiders() {
  auto module = MakeClientModule(options_.site, &cancel_);
  if (!module.ok()) return module.status();
  auto cloud_list = (*module)->Open(cmd::SpiderList());
  if (!cloud_list.ok()) return cloud_list.status();
  const int64_t cloud_count = cloud_list->record_count();
  std::vector<Tspiders> list;
  for (size_t r = 0; r < cloud_list->rows.size(); ++r) {
    const cloud::CloudTable& t = *cloud_list;
    list.push_back(Tspiders{t.Text(r, "tag"), t.Text(r, "url"), t.Text(r, "page_type"),
                            ToInt32(CloudInt(t, r, "max_page")), t.Text(r, "w_char"), t.Text(r, "p_char"),
                            t.Text(r, "reg_title"), t.Text(r, "reg_about")});
  }

  auto conn = OpenSite(options_.site);
  if (!conn.ok()) return conn.status();
  db::Connection& site = **conn;

  for (const Tspiders& s : list) {
    auto have = site.Query("select `id` from `spiders` where `tag`=?", {s.tag});
    if (!have.ok()) return have.status();
    // Only a placeholder; both branches below overwrite it.
    Result<db::ExecResult> done = Status::Internal("unset");
    if (!have->rows.empty()) {
      // `word` is left out because it does not come from the cloud; the last step of this method
      // fills it in.
      done = site.Execute(
          "update `spiders` set `url`=?,`page_type`=?,`max_page`=?,`w_char`=?,`p_char`=?,`reg_title`=?,"
          "`reg_about`=? where `tag`=?",
          {s.url, s.page_type, s.max_page, s.w_char, s.p_char, s.reg_title, s.reg_about, s.tag});
    } else {
      done = site.Execute(
          "insert into `spiders` (`tag`,`url`,`page_type`,`max_page`,`w_char`,`p_char`,`reg_title`,`reg_about`) "
          "values (?,?,?,?,?,?,?,?)",
          {s.tag, s.url, s.page_type, s.max_page, s.w_char, s.p_char, s.reg_title, s.reg_about});
    }
    if (!done.ok()) return done.status();
  }

  auto local = site.Query("select * from `spiders` order by `id`");
  if (!local.ok()) return local.status();
  // After the loop above every cloud tag exists locally, so with distinct tags equal counts mean
  // nothing is left over and the lookups are saved. With 3 cloud rows and 5 local ones, 5 lookups
  // find the 2 to delete.
  if (static_cast<int64_t>(local->rows.size()) != cloud_count) {
    const int tag_column = local->ColumnIndex("tag");
    // Tags are collected first and deleted afterwards, so a lookup that fails midway returns
    // before any row is deleted.
    std::vector<std::string> gone;
    for (const db::Row& row : local->rows) {
      const std::string tag = tag_column < 0 ? std::string() : row.Text(static_cast<size_t>(tag_column));
      auto found = (*module)->Open(cmd::SpiderLookup(tag));
      if (!found.ok()) return found.status();
      if (found->rows.empty()) gone.push_back(tag);
    }
    for (const std::string& tag : gone) {
      auto del = site.Execute("delete from `spiders` where `tag`=?", {tag});
      if (!del.ok()) return del.status();
    }
  }

  // Every definition, new ones included, carries the main keywords.
  auto words = site.Query("select `word` from `spiders` where `word` is not null and `word`<>''");
  if (!words.ok()) return words.status();
  // If no row has a word yet, the empty text is written to all of them.
  const std::string word = words->rows.empty() ? std::string() : words->rows[0].Text(0);
  auto ids = site.Query("select `id` from `spiders` ");
  if (!ids.ok()) return ids.status();
  for (const db::Row& row : ids->rows) {
    auto set = site.Execute("update `spiders` set `word`=? where `id`=?", {word, row[0]});
    if (!set.ok()) return set.status();
  }
  return Status::Ok();
}

// Takes up to now_get_nums entries into the local `sea` table, then reports use and remaining
// quota. Returns the number of entries stored.
Result<int> CloudWorker::FetchFromPool() {
  // With the switch off or no quota left, no report is sent and `info` keeps its count for a later
  // cycle.
  if (!user_.do_get_work || user_.now_get_nums <= 0) return 0;
  auto module = MakeClientModule(options_.site, &cancel_);
  if (!module.ok()) return module.status();
  auto conn = OpenSite(options_.site);
  if (!conn.ok()) return conn.status();
  db::Connection& site = **conn;

  int fetched = 0;
  // The quota limits attempts, not successes: with 5 attempts of which 2 find nothing, 3 entries
  // are stored and 2 remain in the quota.
  for (int32_t attempt = 0; attempt < user_.now_get_nums; ++attempt) {
    auto pick = (*module)->Open(cmd::RandomPick(user_.id));
    if (!pick.ok()) return pick.status();
    if (pick->rows.empty()) continue;
    const std::string entry_id = pick->Text(0, "id");

    // The local row is written first and made visible only once the cloud
    // has marked the entry taken: a failure on either side then leaves the
    // entry free in the pool rather than taken and lost.
    if (Status s = site.Begin(); !s.ok()) return s;
    auto insert =
        site.Execute("insert into `sea` (`title`,`url`) values (?,?)", {pick->Text(0, "title"), pick->Text(0, "url")});
    if (!insert.ok()) {
      (void)site.Rollback();
      return insert.status();
    }
    Status mark = (*module)->Execute(cmd::MarkDone(entry_id));
    // An answer that never came (or a passing failure of the service): the
    // entry may be taken for this account already. The service answers a
    // repeated take of the same account again, so asking again recovers it.
    for (int retry = 0; !mark.ok() && retry < kMarkRetries && !cancel_; ++retry) {
      const long status = (*module)->last_http_status();
      // Status 0 means no answer arrived, and 500 or above a failure of the service; both are
      // asked again. Anything else, such as 409, is a settled answer that repeating would not
      // change.
      if (status != 0 && status < 500) break;
      if (!WaitUnlessStopped(kMarkRetryPause * (retry + 1))) break;
      mark = (*module)->Execute(cmd::MarkDone(entry_id));
    }
    // The rollback comes before the status is looked at, so the local row is gone whether the loop
    // goes on or the method returns.
    if (Status s = mark; !s.ok()) {
      (void)site.Rollback();
      // Another installation took the entry between the pick and the mark:
      // the attempt found nothing.
      if ((*module)->last_http_status() == 409) continue;
      return s;
    }
    if (Status s = site.Commit(); !s.ok()) return s;
    ++fetched;
  }

  auto info = site.Query("select `info` from `config` where `id`=1");
  if (!info.ok()) return info.status();
  // Say 7 is read here and the kernel adds 2 before the update: 9 - 7 leaves 2 for the next
  // report.
  const int64_t used = info->rows.empty() ? 0 : common::IntOr(info->rows[0][0]);
  // Subtracting what was read keeps the uses the kernel counts meanwhile.
  auto reset =
      site.Execute("UPDATE `config` SET `info`=COALESCE(`info`,0)-?  WHERE `id`=1", {static_cast<long long>(used)});
  if (!reset.ok()) return reset.status();
  // With 7 uses read and a previous total of 50, the report says 57; a quota of 5 with 2 entries
  // fetched is reported as 3.
  if (Status s = (*module)->Execute(cmd::ReportGet(user_.id, used + user_.cloud_get, user_.now_get_nums - fetched));
      !s.ok()) {
    return s;
  }
  return fetched;
}

// Offers up to now_put_nums randomly picked articles to the pool and then reports the new total.
// Returns the number the service accepted.
Result<int> CloudWorker::ContributeToPool() {
  if (!user_.do_put_work || user_.now_put_nums <= 0) return 0;
  auto conn = OpenSite(options_.site);
  if (!conn.ok()) return conn.status();
  db::Connection& site = **conn;
  auto articles = site.Query("select count(*) as count01 from `article`");
  if (!articles.ok()) return articles.status();
  auto domains = site.Query("select count(*) as count02 from `domains`");
  if (!domains.ok()) return domains.status();
  const int64_t article_count = articles->rows.empty() ? 0 : common::IntOr(articles->rows[0][0]);
  const int64_t domain_count = domains->rows.empty() ? 0 : common::IntOr(domains->rows[0][0]);
  // The quota must be strictly below the article count: a quota of 10 needs at least 11 articles,
  // and at least one domain. Otherwise nothing is sent and the quota stays.
  if (!(user_.now_put_nums < article_count && domain_count > 0)) return 0;

  auto module = MakeClientModule(options_.site, &cancel_);
  if (!module.ok()) return module.status();
  int given = 0;
  // Each pass draws afresh, so one article can come up twice, and a pass that is skipped still
  // uses up its turn.
  for (int32_t n = 0; n < user_.now_put_nums; ++n) {
    auto pick = site.Query(
        "SELECT  `id`,`domain_id`,`title`  FROM `article` WHERE id >= (SELECT floor( RAND() * ((SELECT MAX(id) FROM "
        "`article`)-(SELECT MIN(id) FROM `article`)) + (SELECT MIN(id) FROM `article`))) ORDER BY id LIMIT 1");
    if (!pick.ok()) return pick.status();
    if (pick->rows.empty()) continue;  // the articles went away meanwhile
    const db::Row& article = pick->rows[0];
    auto domain = site.Query("select `url` from `domains` where `id`=?", {article[1]});
    if (!domain.ok()) return domain.status();
    const std::string prefix = domain->rows.empty() ? std::string() : domain->rows[0].Text(0);
    const std::string link = prefix + article.Text(0);
    // The service refuses what no site should link to (an article whose
    // domain is gone has no absolute address); such an article is passed by.
    if (!cloud::CheckPoolTitle(article.Text(2)).ok() || !cloud::CheckPoolLink(link).ok()) continue;
    if (Status s = (*module)->Execute(cmd::Contribute(user_.id, article.Text(2), link, user_.level)); !s.ok()) return s;
    ++given;
  }
  // Sent even when nothing was given, since it also sets the quota to 0. The old total is widened
  // first, so the addition cannot overflow 32 bits.
  if (Status s = (*module)->Execute(cmd::ReportPut(user_.id, static_cast<int64_t>(user_.cloud_put) + given)); !s.ok()) {
    return s;
  }
  return given;
}

// Owned jointly by the handle and the running thread, so the worker, mutex and condition variable
// outlive whichever lets go first.
struct CloudWorkerThread::Shared {
  Shared(CloudWorkerOptions options, bool ok) : worker(std::move(options), ok) {}
  CloudWorker worker;
  mutable common::Mutex mu;
  mutable std::condition_variable_any cv;
  bool finished GUARDED_BY(mu) = false;
};

CloudWorkerThread::~CloudWorkerThread() { Join(); }

void CloudWorkerThread::RequestStop() { shared_->worker.RequestStop(); }

// Asks for the stop before joining, so a pause between cycles is cut short. Once joined, a further
// call does nothing, which lets the destructor follow an explicit Join.
void CloudWorkerThread::Join() {
  if (!thread_.joinable()) return;
  RequestStop();
  thread_.join();
}

// Only waits and does not ask the worker to stop; false means it was still running when the time
// was up.
bool CloudWorkerThread::WaitFinished(std::chrono::milliseconds timeout) const {
  Shared& s = *shared_;
  common::UniqueLock lock(s.mu);
  return s.cv.wait_for(lock, timeout, [&s]() REQUIRES(s.mu) { return s.finished; });
}

std::shared_ptr<CloudWorkerThread> Run_cloud(CloudWorkerOptions options, bool startup_read_ok) {
  auto handle = std::shared_ptr<CloudWorkerThread>(new CloudWorkerThread());
  handle->shared_ = std::make_shared<CloudWorkerThread::Shared>(std::move(options), startup_read_ok);
  // The thread captures the shared state and not the handle. Holding the handle would keep its
  // destructor, and the join in it, from running while the worker runs.
  handle->thread_ = std::thread([shared = handle->shared_] {
    shared->worker.Run();
    {
      // Set under the mutex WaitFinished waits with, so the change cannot slip between its test
      // and its sleep.
      common::MutexLock lock(shared->mu);
      shared->finished = true;
    }
    shared->cv.notify_all();
  });
  return handle;
}

}  // namespace manager
