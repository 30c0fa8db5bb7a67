// The site folder: the manager's working folder, which holds config.txt, the
// kernel executable and the import folders.
//
// On Windows the import folders lay beside the manager's program file, and
// config.txt and the kernel in the working folder, normally the same place.
// On Linux the program file is installed elsewhere, so everything the
// operator handles lives in one folder: the working folder.
#pragma once

#include <string>
#include <string_view>

namespace manager {

inline constexpr std::string_view kConfigFileName = "config.txt";
// The kernel's executable, started from the site folder.
inline constexpr std::string_view kKernelFileName = "Quillon";
// Where the kernel's console lines go, since Linux gives it no console window.
inline constexpr std::string_view kKernelConsoleFileName = "Quillon-console.log";
// The import folders.
inline constexpr std::string_view kTxtFolder = "txt";
inline constexpr std::string_view kDomainFolder = "domain";
inline constexpr std::string_view kWordFolder = "word";
// Import files are named 0.txt to kMaxImportFileNumber.txt.
inline constexpr int kMaxImportFileNumber = 1000;

// The working folder, absolute ("." when it cannot be read).
std::string SiteFolder();

// folder + "/" + name.
std::string JoinPath(std::string_view folder, std::string_view name);

// folder + "/" + n + ".txt", n in decimal without leading zeros.
std::string ImportFilePath(std::string_view folder, int n);

// True when `path` names an existing regular file.
bool IsRegularFile(const std::string& path);

}  // namespace manager
