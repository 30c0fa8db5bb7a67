// What the service refuses, over real HTTP: requests without a valid key,
// SQL of the client's own, and known command forms used beyond the caller's
// account. None of them changes the cloud database.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>

#include "cloud/testing/cloud_fixture.h"
#include "common/exchange/wire_format.h"
#include "manager/core/cloud/client_module.h"
#include "manager/core/cloud/cloud_commands.h"

namespace cloud_testing {
namespace {

namespace cmd = manager::cloud_commands;

// Sends requests as account a_ and uses b_ as the other account whose data must stay out of reach;
// cloud_db_ reads and prepares the tables directly, past the service.
class RefusedRequestsTest : public CloudExchangeTest {
 protected:
  std::string Url(const std::string& path = "/datasnap/") const { return "http://" + ServiceHost() + path; }
  // Folds the accounts' levels and counters, the pool entries and the number of `spiders` rows
  // into one string, so that a single comparison shows a change. The ORDER BY clauses keep row
  // order from mattering. Of `spiders` only the count is seen, not an edit to a row.
  std::string Snapshot() {
    return cloud_db_->Scalar(
        "SELECT CONCAT_WS('/', (SELECT GROUP_CONCAT(CONCAT_WS(',',`id`,`cloud_get`,`cloud_put`,`level`,`do_get_work`,"
        "`do_put_work`,`now_get_nums`,`now_put_nums`) ORDER BY `id`) FROM `user`), (SELECT GROUP_CONCAT(CONCAT_WS(',',"
        "`id`,`from_mac`,`done`,`level`) ORDER BY `id`) FROM `sea`), (SELECT COUNT(*) FROM `spiders`))");
  }
};

TEST_F(RefusedRequestsTest, TableOfRefusals) {
  // Gives a_ room in both counters, so that a refusal below cannot come from one of them being
  // zero.
  SetAccount(a_, "now_get_nums", 2);
  SetAccount(a_, "now_put_nums", 2);
  SetAccount(a_, "level", 3);
  // One free entry of a_'s own and one of b_'s already taken: taking the first must fail for its
  // owner (403), taking the second for its state (409).
  cloud_db_->Exec("INSERT INTO `sea` (`from_mac`,`title`,`url`,`done`,`level`) VALUES ('" + a_.id +
                  "','own','http://a/1',0,3),('" + b_.id + "','taken','http://b/1',1,1)");
  const std::string own_entry = cloud_db_->Scalar("SELECT `id` FROM `sea` WHERE `title`='own'");
  const std::string taken_entry = cloud_db_->Scalar("SELECT `id` FROM `sea` WHERE `title`='taken'");
  const std::string bearer = "Bearer " + a_.key;
  // Each of these breaks one part of a valid credential: the right id with a wrong secret, the
  // right secret under an unused id, and the whole key under another scheme. The key is split at
  // its first dot, into id and secret.
  const std::string wrong_secret = "Bearer " + a_.id + "." + std::string(64, 'a');
  const std::string no_account = "Bearer 999999." + a_.key.substr(a_.key.find('.') + 1);
  const std::string basic = "Basic " + a_.key;

  // The mode travels with the command, so the same text can be sent the wrong way round, as the
  // cases "a select executed" and "an update opened" do.
  auto open = [](const std::string& c) { return cloud::EncodeRequest({cloud::CommandMode::kOpen, c}); };
  auto exec = [](const std::string& c) { return cloud::EncodeRequest({cloud::CommandMode::kExecute, c}); };

  struct Case {
    const char* what;
    std::string method;
    std::string path;
    // A pointer, so that nullptr can stand for a request without the header.
    const std::string* authorization;
    std::string body;
    long status;
  };
  // Apart from the rows about the key itself, each case carries a valid one, so its status comes
  // from the rule named. The oversized body has kMaxBodyBytes characters in the command alone, and
  // the JSON around them takes it over the limit.
  const Case cases[] = {
      {"no key", "POST", "/datasnap/", nullptr, open(cmd::AccountRead()), 401},
      {"another scheme", "POST", "/datasnap/", &basic, open(cmd::AccountRead()), 401},
      {"a wrong key", "POST", "/datasnap/", &wrong_secret, open(cmd::AccountRead()), 401},
      {"a key of no account", "POST", "/datasnap/", &no_account, open(cmd::AccountRead()), 401},
      {"DROP TABLE", "POST", "/datasnap/", &bearer, exec("DROP TABLE `user`"), 403},
      {"a second statement after ;", "POST", "/datasnap/", &bearer, open(cmd::AccountRead() + "; DROP TABLE `sea`"),
       403},
      {"any other select", "POST", "/datasnap/", &bearer, open("SELECT * FROM `user_key`"), 403},
      {"another account's row", "POST", "/datasnap/", &bearer, exec(cmd::ReportGet(b_.id, 100, 0)), 403},
      {"another account's row (put)", "POST", "/datasnap/", &bearer, exec(cmd::ReportPut(b_.id, 100)), 403},
      {"taking one's own entry", "POST", "/datasnap/", &bearer, exec(cmd::MarkDone(own_entry)), 403},
      {"taking a taken entry", "POST", "/datasnap/", &bearer, exec(cmd::MarkDone(taken_entry)), 409},
      {"taking no entry", "POST", "/datasnap/", &bearer, exec(cmd::MarkDone("987654")), 403},
      {"an entry id that is no number", "POST", "/datasnap/", &bearer, exec(cmd::MarkDone("1 OR 1=1")), 403},
      {"contributing as another account", "POST", "/datasnap/", &bearer,
       exec(cmd::Contribute(b_.id, "t", "http://a.com/1", 1)), 403},
      {"contributing with another level", "POST", "/datasnap/", &bearer,
       exec(cmd::Contribute(a_.id, "t", "http://a.com/1", 9)), 403},
      {"a pick for another account", "POST", "/datasnap/", &bearer, open(cmd::RandomPick(b_.id)), 403},
      {"a select executed", "POST", "/datasnap/", &bearer, exec(cmd::AccountRead()), 403},
      {"an update opened", "POST", "/datasnap/", &bearer, open(cmd::ReportGet(a_.id, 0, 0)), 403},
      {"not JSON", "POST", "/datasnap/", &bearer, "SELECT * FROM `user`", 400},
      {"a body above the limit", "POST", "/datasnap/", &bearer,
       open(std::string(cloud::ExchangeServer::kMaxBodyBytes, 'x')), 413},
      {"another path", "POST", "/datasnap/x", &bearer, open(cmd::AccountRead()), 404},
      {"GET", "GET", "/datasnap/", &bearer, "", 405},
  };
  // Taken after the set-up and compared once after the loop, so it covers all the cases together
  // but does not tell which one made a change.
  const std::string before = Snapshot();
  for (const Case& c : cases) {
    const RawAnswer answer = SendRaw(Url(c.path), c.method, c.authorization, c.body);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    EXPECT_FALSE(answer.body.empty()) << c.what << ": a refusal says why";
    // No answer may repeat the secret, the part of the key after the dot.
    EXPECT_EQ(answer.body.find(a_.key.substr(a_.key.find('.') + 1)), std::string::npos) << c.what;
  }
  EXPECT_EQ(Snapshot(), before);

  // The same key and a form it may use is answered.
  const RawAnswer ok = SendRaw(Url(), "POST", &bearer, open(cmd::AccountRead()));
  // Shows that the key and the path do work, so the refusals above were not caused by a broken
  // set-up.
  EXPECT_EQ(ok.status, 200) << ok.body;
  auto table = cloud::DecodeTable(ok.body);
  ASSERT_TRUE(table.ok());
  ASSERT_EQ(table->record_count(), 1);  // its own row, and no other
  EXPECT_EQ(table->Text(0, "id"), a_.id);
  // -1 means the column is absent: the key's hash must not reach even the account's owner.
  EXPECT_EQ(table->ColumnIndex("hash"), -1);
}

TEST_F(RefusedRequestsTest, TheClientRaisesTheServicesErrorText) {
  auto module = manager::TClientModule1::Create({ServiceHost(), a_.key});
  ASSERT_TRUE(module.ok());
  // Goes through the real client, which must pass on both the HTTP status and the service's text
  // instead of a bare failure.
  const common::Status s = (*module)->Execute("DROP TABLE `user`");
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("403"), std::string::npos) << s.message();
  EXPECT_NE(s.message().find("command not allowed"), std::string::npos) << s.message();
  // Reading both accounts back proves that the table is still there and still full.
  EXPECT_EQ(cloud_db_->Scalar("SELECT COUNT(*) FROM `user`"), "2");
}

TEST_F(RefusedRequestsTest, QuotasAreWatchedByTheServiceToo) {
  cloud_db_->Exec("INSERT INTO `sea` (`from_mac`,`title`,`url`,`done`,`level`) VALUES ('" + b_.id + "','t','u',0,1)");
  // The pool holds just this entry, so neither this query nor the last one needs a WHERE.
  const std::string entry = cloud_db_->Scalar("SELECT `id` FROM `sea`");
  auto module = manager::TClientModule1::Create({ServiceHost(), a_.key});
  ASSERT_TRUE(module.ok());
  // No fetch quota and no contribution quota yet.
  EXPECT_FALSE((*module)->Execute(cmd::MarkDone(entry)).ok());
  EXPECT_FALSE((*module)->Execute(cmd::Contribute(a_.id, "t", "http://a.com/1", 1)).ok());
  SetAccount(a_, "now_get_nums", 1);
  // A fetch count of 1 is not enough while do_get_work is 0; the same command passes only once
  // both are 1, which ties each refusal to one column.
  SetAccount(a_, "do_get_work", 0);
  EXPECT_FALSE((*module)->Execute(cmd::MarkDone(entry)).ok());
  SetAccount(a_, "do_get_work", 1);
  EXPECT_TRUE((*module)->Execute(cmd::MarkDone(entry)).ok());
  // The successful take is visible in the table itself: `done` has gone from 0 to 1.
  EXPECT_EQ(cloud_db_->Scalar("SELECT `done` FROM `sea`"), "1");
}

}  // namespace
}  // namespace cloud_testing
