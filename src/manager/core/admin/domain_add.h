// Adding domains: the random template set and address word every new domain
// gets, the row itself (`InsertDomain`) and the add-domain window's checks.
//
// The manager gives a new row nothing else: `work` and `title_num` stay
// empty until the kernel's next writer pass sets the domain up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

namespace manager {

class TDataModule1;

// One `templates` row as a new domain copies it. An empty `templates` table
// gives empty names and layout 0; the domain is added all the same.
struct TemplateSet {
  std::string index_tem;
  std::string list_tem;
  std::string content_tem;
  int64_t index_list_model = 0;
};

// A random `templates` row by the database's gap rule.
common::Result<TemplateSet> PickTemplate(TDataModule1& dm);

// One of UrlWords, each equally likely.
std::string_view PickUrlWord();

// "http://www." domain "/" word "?id=".
std::string DomainUrl(std::string_view domain, std::string_view url_word);

// The columns of a new `domains` row the caller decides.
struct NewDomain {
  std::string domain;
  int64_t team = 0;
  std::string title;
  std::string footer;
};

// Writes one row: `domain`, `team`, the three template names, `url`,
// `index_list_model`, `title`, `footer`, all bound.
common::Status InsertDomain(TDataModule1& dm, const NewDomain& d, const TemplateSet& t, std::string_view url);

// Picks a template set and a word anew, then InsertDomain.
common::Status AddDomain(TDataModule1& dm, const NewDomain& d);

// True when a row other than `except_id` has `name` (a stored form) as its
// domain.
common::Result<bool> DomainNameTaken(TDataModule1& dm, const std::string& name, int64_t except_id = 0);

// The single add: AddDomain unless the name is taken, which is refused with
// kMsgDomainExists as an Invalid status (nothing written).
common::Status AddOneDomain(TDataModule1& dm, const NewDomain& d);

// The domain box of a window as a name to store: its stored form
// (common/domain_name.h), or nullptr and the message when it is empty or no
// valid host name.
const char* CheckDomainBox(const std::string& text, std::string* name);

// The four boxes of the add-domain window, as typed.
struct AddDomainBoxes {
  std::string domain;
  std::string team;
  std::string title;
  std::string footer;
};

// Teams are numbered from 0 and stored in an INT column.
inline constexpr int64_t kMaxTeam = 2147483647;

// The team box as a team number: digits only (blanks around them allowed),
// within kMaxTeam. Anything else is no team.
bool ParseTeamBox(std::string_view text, int64_t* team);

// The window's checks in their order; the first failing one's message, or
// nullptr when the boxes may be added. The window's own refusals ("www",
// "http", ":" in the text as typed) come first, then CheckDomainBox. On
// success *out holds the row: the domain in its stored form, the team as a
// number, title and footer as typed.
const char* CheckAddDomainBoxes(const AddDomainBoxes& boxes, NewDomain* out);

}  // namespace manager
