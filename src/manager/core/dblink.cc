#include "manager/core/dblink.h"

#include <mutex>

#include "common/text.h"

namespace manager {
namespace {

std::mutex& LinkMutex() {
  static std::mutex mu;
  return mu;
}

Dblink& LinkValue() {  // guarded by LinkMutex()
  static Dblink link;
  return link;
}

}  // namespace

common::ConnectionParams Dblink::ToConnectionParams() const {
  common::ConnectionParams p;
  p.host = address;
  p.port = std::string(common::TrimSpaces(port));  // blanks around the digits are allowed
  p.database = db;
  p.user = user;
  p.password = pass;
  return p;
}

Dblink Dblink::FromConnectionParams(const common::ConnectionParams& p) {
  return Dblink{p.host, p.port, p.database, p.user, p.password};
}

Dblink CurrentDblink() {
  std::lock_guard<std::mutex> lock(LinkMutex());
  return LinkValue();
}

void SetCurrentDblink(const Dblink& link) {
  std::lock_guard<std::mutex> lock(LinkMutex());
  LinkValue() = link;
}

}  // namespace manager
