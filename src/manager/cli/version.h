// The version the command-line manager prints for --version.
#pragma once

#include <string>

namespace manager::cli {

// "tillerdesk " and the product's version.
std::string VersionText();

}  // namespace manager::cli
