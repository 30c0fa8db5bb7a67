/*
 * Converts the manager's connection settings to and from the form the database layer takes.
 */
#include "manager/core/dblink.h"

#include "common/text.h"

namespace manager {
common::ConnectionParams Dblink::ToConnectionParams() const {
  common::ConnectionParams p;
  p.host = address;
  p.port = std::string(common::TrimSpaces(port));  // blanks around the digits are allowed
  p.database = db;
  p.user = user;
  p.password = pass;
  return p;
}

// The values are matched by position, so their order must follow the fields of Dblink.
Dblink Dblink::FromConnectionParams(const common::ConnectionParams& p) {
  return Dblink{p.host, p.port, p.database, p.user, p.password};
}

}  // namespace manager
