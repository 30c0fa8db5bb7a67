// The manager's connection settings (`Dblink`) and the one value of them the
// whole run uses (`CurrentDblink`).
//
// Only the set-up window writes CurrentDblink, and only before the console
// exists; every database operation afterwards reads a copy of it, also on the
// cloud worker's thread. A mutex makes the copy safe even if a test writes it
// again while a worker reads.
#pragma once

#include <string>

#include "common/connection_string.h"

namespace manager {

// The five texts the operator types, in the order of the set-up window.
// Never checked for form: passed on as typed.
struct Dblink {
  std::string address;  // host name or IP of the MySQL server
  std::string port;     // decimal digits, as typed
  std::string db;       // the site database
  std::string user;
  std::string pass;

  common::ConnectionParams ToConnectionParams() const;
  static Dblink FromConnectionParams(const common::ConnectionParams& p);
  bool operator==(const Dblink&) const = default;
};

// A copy of the run's settings; empty until the set-up window fills them.
Dblink CurrentDblink();
void SetCurrentDblink(const Dblink& link);

}  // namespace manager
