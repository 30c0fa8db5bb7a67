// What the window tests share (test code only): a site folder and a fresh database of their
// own, the recorded message boxes, and SQL run with Qt Test's checks.
#pragma once

#include <QtTest/QtTest>

#include <memory>
#include <string>

#include "manager/core/dblink.h"
#include "manager/core/message_box.h"
#include "manager/core/testing/recording_message_boxes.h"
#include "manager/core/testing/test_temp_dir.h"
#include "support/test_db.h"

namespace manager {

class GuiTestEnv {
 public:
  GuiTestEnv() : db_(std::make_unique<testing_support::TestDatabase>()), messages_(&boxes_) {}

  bool ok() const { return db_->ok() && !site_.path().empty(); }
  std::string error() const { return db_->error(); }
  testing_support::TestDatabase& db() { return *db_; }
  const TestTempDir& site() const { return site_; }
  RecordingMessageBoxes& boxes() { return boxes_; }
  Dblink link() const { return Dblink::FromConnectionParams(db_->params()); }

  // Runs a script; false (with the reason in *error) when a statement fails.
  bool Sql(const std::string& script, std::string* error) {
    auto lease = db_->pool().Acquire();
    if (!lease.ok()) {
      *error = lease.status().message();
      return false;
    }
    auto s = testing_support::RunScript(**lease, script);
    *error = s.message();
    return s.ok();
  }

  std::string Scalar(const std::string& sql) {
    auto r = db_->pool().Query(sql);
    if (!r.ok() || r->rows.empty() || r->rows[0].size() == 0) return "<none>";
    return r->rows[0][0] ? *r->rows[0][0] : "NULL";
  }

 private:
  std::unique_ptr<testing_support::TestDatabase> db_;
  TestTempDir site_;
  RecordingMessageBoxes boxes_;
  ScopedMessages messages_;
};

#define SQL_OK(env, script)                                       \
  do {                                                            \
    std::string sql_error_;                                       \
    QVERIFY2((env).Sql(script, &sql_error_), sql_error_.c_str()); \
  } while (0)

inline QStringList ToQt(const std::vector<std::string>& v) {
  QStringList out;
  for (const auto& s : v) out << QString::fromStdString(s);
  return out;
}

}  // namespace manager
