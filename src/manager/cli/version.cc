#include "manager/cli/version.h"

namespace manager::cli {
namespace {

// The product's version; to be taken from the version header generated from
// the CMake project version once the build makes one.
constexpr const char* kProductVersion = "1.0.0";

}  // namespace

std::string VersionText() { return std::string("tillerdesk ") + kProductVersion; }

}  // namespace manager::cli
