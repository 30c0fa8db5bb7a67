// The domain window's reads and writes of single domains: the team tree, one
// domain's details, saving its name, title and footer, and deleting it.
// Integer keys read from the database go into statements in decimal; texts
// typed by the operator are bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "manager/core/dblink.h"

namespace manager {

class TDataModule1;

struct TreeDomain {
  int64_t id = 0;
  std::string domain;
  std::string title;  // for the window's search box
};

// One team node and its domains in the order the server returns them.
// `team` is nullopt for rows whose team is NULL (the manager writes none).
struct TreeTeam {
  std::optional<int64_t> team;
  std::vector<TreeDomain> domains;
};

// The teams in ascending order, each with its domains. One data module.
common::Result<std::vector<TreeTeam>> ReadDomainTree(const Dblink& site);

// The boxes of the domain window, NULL read as empty.
struct DomainDetails {
  std::string domain;
  std::string team;
  std::string title_num;
  std::string title;
  std::string footer;
};

// nullopt when no row has the id.
common::Result<std::optional<DomainDetails>> ReadDomain(const Dblink& site, int64_t id);

// Sets `domain` (the box's text in its stored form), `title` and `footer`
// of the row. An empty or invalid name (kMsgDomainWrong) and a name another
// row has (kMsgDomainExists) are refused as Invalid statuses, and nothing is
// written. *stored (optional) receives the name as saved.
common::Status SaveDomain(const Dblink& site, int64_t id, const std::string& domain, const std::string& title,
                          const std::string& footer, std::string* stored = nullptr);

// Removes the `domains` row only; its categories and articles stay.
common::Status DeleteDomain(const Dblink& site, int64_t id);

}  // namespace manager
