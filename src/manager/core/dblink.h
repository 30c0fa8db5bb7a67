// The manager's connection settings (`Dblink`): a plain value.
//
// There is no process-wide copy of them. Whoever runs a session owns its
// settings (the desktop manager's windows once the set-up window's test has
// passed, the command-line program once it has read config.txt) and hands
// them to every database operation; a thread of its own (the cloud worker)
// gets a copy when it is made, so no settings are shared between threads.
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

}  // namespace manager
