/*
 * Moves the connection settings between config.txt and a Dblink, and checks them before use.
 * ReadConfigFile stops at the first step that fails and leaves `link` empty, while `exists` still
 * tells that the file is there. No state is kept between calls.
 */
#include "manager/core/connection_setup.h"

#include "common/connection_string.h"
#include "common/text.h"
#include "manager/core/data_module.h"
#include "manager/core/func.h"
#include "manager/core/site_folder.h"
#include "manager/core/text_file.h"

namespace manager {
namespace {

// config.txt is one short line; anything this large is not one.
constexpr size_t kMaxConfigFileBytes = 1u << 20;

}  // namespace

ConfigFileRead ReadConfigFile(const std::string& path) {
  ConfigFileRead read;
  if (!IsRegularFile(path)) return read;
  read.exists = true;
  auto bytes = ReadFileBytes(path, kMaxConfigFileBytes);
  if (!bytes.ok()) return read;
  auto text = DecodeText(*bytes);
  if (!text.ok()) return read;
  const auto lines = SplitLines(*text);
  if (lines.empty()) return read;
  // Counted in characters, not bytes: a line of five Chinese characters takes 15 bytes in UTF-8
  // and is still ignored.
  if (common::Utf8Length(lines[0]) <= kMinConnectionLineChars) return read;
  read.link = ParseConnectionString(lines[0]);
  return read;
}

common::Status WriteConfigFile(const std::string& path, const Dblink& link) {
  return common::WriteConnectionFile(path,
                                     BuildConnectionString(link.address, link.port, link.db, link.user, link.pass));
}

bool CheckFilled(const Dblink& boxes) {
  return !boxes.address.empty() && !boxes.port.empty() && !boxes.db.empty() && !boxes.user.empty() &&
         !boxes.pass.empty();
}

bool PortValid(std::string_view port) {
  const std::string_view digits = common::TrimSpaces(port);
  // Digits only, so a sign or an inner blank is refused before the conversion: " 3306 " passes,
  // "+1" does not. The range check below then refuses 0 and 65536.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const auto n = common::ParseDecimal(digits);
  return n && *n >= 1 && *n <= 65535;
}

bool TestConnection(const Dblink& boxes) {
  if (!PortValid(boxes.port)) return false;
  TDataModule1 module(boxes);
  // count(*) gives a row even for an empty table, so an empty `config` arrives as 0 and fails on
  // the comparison, not as an error.
  auto count = module.QueryInt("select count(*) as count01 from `config`");
  return count.ok() && *count > 0;
}

}  // namespace manager
