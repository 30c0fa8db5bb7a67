// The automatic title and footer: every domain without a title gets a random
// keyword followed by one of TitleSuffixes, as both its title and its footer.
// A domain that has a title keeps title and footer; one that gets a title
// loses whatever footer it had. With no keyword to draw, nothing changes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/status.h"
#include "manager/core/dblink.h"

namespace manager {

// One of TitleSuffixes, each equally likely.
std::string_view PickTitleSuffix();

// word + suffix.
std::string AutoTitle(std::string_view word, std::string_view suffix);

// Runs over the untitled domains with one data module; *titled (optional)
// counts the domains given a title.
common::Status AssignAutoTitles(const Dblink& site, size_t* titled = nullptr);

}  // namespace manager
