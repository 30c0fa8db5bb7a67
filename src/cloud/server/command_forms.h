// The command texts the cloud service accepts. The service never runs what
// a client sends: it recognises exactly the forms the manager's exchange
// uses, character for character, takes their values out, and runs
// statements of its own. Any other text, a known form with something added
// (a second statement after ";", a comment) included, is not recognised.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/exchange/wire_format.h"

namespace cloud {

enum class CommandKind {
  kAccountRead,   // SELECT * FROM `user`
  kSpiderList,    // SELECT * FROM `spiders` order by `id`
  kSpiderLookup,  // values: tag
  kRandomPick,    // values: from_mac (the three copies are equal)
  kMarkDone,      // values: entry id (text as sent)
  kReportGet,     // values: cloud_get, now_get_nums, account id
  kContribute,    // values: from_mac, title, url, level (text as sent)
  kReportPut,     // values: cloud_put, now_put_nums, account id
};

struct RecognizedCommand {
  CommandKind kind;
  CommandMode mode;  // the mode the form must be sent with
  // The values in the order of the form: string literals decoded by the
  // rules of a MySQL literal, numbers as their digits.
  std::vector<std::string> values;
};

std::optional<RecognizedCommand> RecognizeCommand(std::string_view text);

// The value of a MySQL single-quoted literal standing at the start of `s`
// (which begins with the quote); *consumed is set to its length. nullopt when
// it is not closed.
std::optional<std::string> DecodeQuotedLiteral(std::string_view s, size_t* consumed);

const char* CommandKindName(CommandKind kind);

}  // namespace cloud
