/*
 * Recognizes a fixed list of SQL statements by their exact text and extracts the values in them.
 * RecognizeCommand tries the entries of Forms() in turn, Match lays one form's pieces along the
 * text, and DecodeQuotedLiteral undoes the quoting of text values. The caller gets the kind, the
 * mode and the values in the order of their slots, or nullopt when no form fits. The only shared
 * state is the form table, built on first use and constant afterwards.
 */
#include "cloud/server/command_forms.h"

namespace cloud {
namespace {

// One piece of a form: literal text, or a slot for a value.
enum class Slot { kLiteral, kText, kNumber };
// The view owns nothing; it points at string literals in the table, which live as long as the
// program.
struct Piece {
  Slot slot;
  std::string_view literal;  // kLiteral only
};

constexpr Piece L(std::string_view s) { return {Slot::kLiteral, s}; }
constexpr Piece kText{Slot::kText, {}};
constexpr Piece kNumber{Slot::kNumber, {}};

struct Form {
  CommandKind kind;
  CommandMode mode;
  std::vector<Piece> pieces;
};

const std::vector<Form>& Forms() {
  // Letter case and spacing are part of a form, double blanks included, so a literal must change
  // together with the text its senders produce. Slot types count too: kReportGet takes its id as a
  // bare number, kReportPut as a quoted text.
  static const std::vector<Form> forms = {
      {CommandKind::kAccountRead, CommandMode::kOpen, {L("SELECT * FROM `user`")}},
      {CommandKind::kSpiderList, CommandMode::kOpen, {L("SELECT * FROM `spiders` order by `id`")}},
      {CommandKind::kSpiderLookup, CommandMode::kOpen, {L("SELECT `id` FROM `spiders` WHERE `tag`="), kText}},
      {CommandKind::kRandomPick,
       CommandMode::kOpen,
       {L("SELECT * FROM `sea` WHERE id >= ((SELECT MAX(id) FROM `sea` WHERE  `from_mac` <>"), kText,
        L("  and `done` <> 1 )-(SELECT MIN(id) FROM  `sea`  WHERE  `from_mac` <>"), kText,
        L("  and `done` <> 1 )) * RAND() + (SELECT MIN(id) FROM `sea` WHERE  `from_mac` <>"), kText,
        L("  and `done` <> 1 )  LIMIT 1")}},
      {CommandKind::kMarkDone, CommandMode::kExecute, {L("UPDATE `sea` SET `done`= 1  WHERE `id`="), kText}},
      {CommandKind::kReportGet,
       CommandMode::kExecute,
       {L("UPDATE  `user`  SET  `cloud_get`="), kNumber, L(" , `now_get_nums`="), kNumber, L("  WHERE `id`="),
        kNumber}},
      {CommandKind::kContribute,
       CommandMode::kExecute,
       {L("INSERT INTO `sea` (`from_mac`,`title`,`url`,`done`,`level`) VALUES ("), kText, L(","), kText, L(","), kText,
        L(",0,"), kText, L(")")}},
      {CommandKind::kReportPut,
       CommandMode::kExecute,
       {L("UPDATE `user` SET `cloud_put`="), kNumber, L(" , `now_put_nums`="), kNumber, L("  WHERE `id`="), kText}},
  };
  return forms;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Walks the pieces from left to right without going back and gives up at the first that does not
// fit. For kMarkDone, a text ending in `id`='7' passes the literal, then the slot consumes three
// characters and yields the value 7.
std::optional<std::vector<std::string>> Match(const Form& form, std::string_view text) {
  std::vector<std::string> values;
  size_t pos = 0;
  for (const Piece& piece : form.pieces) {
    const std::string_view rest = text.substr(pos);
    switch (piece.slot) {
      case Slot::kLiteral:
        // substr clamps the length, so a text that ends inside the literal compares unequal
        // instead of being read past its end.
        if (rest.substr(0, piece.literal.size()) != piece.literal) return std::nullopt;
        pos += piece.literal.size();
        break;
      case Slot::kNumber: {
        // Plain decimal digits, an optional minus sign before them.
        size_t n = 0;
        if (n < rest.size() && rest[n] == '-') ++n;
        // Marks where digits must begin, so a lone minus sign is refused. The value stays text,
        // and its range is not checked here.
        const size_t first_digit = n;
        while (n < rest.size() && IsDigit(rest[n])) ++n;
        if (n == first_digit) return std::nullopt;
        values.emplace_back(rest.substr(0, n));
        pos += n;
        break;
      }
      case Slot::kText: {
        if (rest.empty() || rest.front() != '\'') return std::nullopt;
        size_t consumed = 0;
        auto value = DecodeQuotedLiteral(rest, &consumed);
        if (!value) return std::nullopt;
        values.push_back(std::move(*value));
        pos += consumed;
        break;
      }
    }
  }
  // The whole text must be used up. Without this, the account read followed by a WHERE clause or a
  // second statement would still match.
  if (pos != text.size()) return std::nullopt;
  return values;
}

}  // namespace

// Decodes the MySQL quoted literal at the front of s and ignores what follows it. *consumed counts
// both quotes and is set only on success: 'it''s' gives it's and 7.
std::optional<std::string> DecodeQuotedLiteral(std::string_view s, size_t* consumed) {
  if (s.empty() || s.front() != '\'') return std::nullopt;
  std::string out;
  size_t i = 1;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\'') {
      if (i + 1 < s.size() && s[i + 1] == '\'') {  // '' stands for one quote
        out.push_back('\'');
        i += 2;
        continue;
      }
      *consumed = i + 1;
      return out;
    }
    if (c == '\\') {
      // A backslash at the very end has nothing to escape, and the closing quote is missing as
      // well.
      if (i + 1 >= s.size()) return std::nullopt;
      const char e = s[i + 1];
      switch (e) {
        case '0':
          out.push_back('\0');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'Z':
          out.push_back('\x1a');
          break;
        // MySQL keeps the backslash of these two (they matter only to LIKE).
        case '%':
          out += "\\%";
          break;
        case '_':
          out += "\\_";
          break;
        default:
          out.push_back(e);
          break;  // \\ \' \" and any other: the character itself
      }
      i += 2;
      continue;
    }
    // Copying byte by byte keeps UTF-8 text intact, since no byte of a multi-byte character equals
    // a quote or a backslash.
    out.push_back(c);
    ++i;
  }
  // The text ended before a closing quote.
  return std::nullopt;
}

std::optional<RecognizedCommand> RecognizeCommand(std::string_view text) {
  // No form's first literal is the beginning of another's, so at most one form can match and the
  // order of the table does not affect the result.
  for (const Form& form : Forms()) {
    auto values = Match(form, text);
    if (!values) continue;
    // The pick names the excluded `from_mac` three times, and all three must agree: '1', '1', '2'
    // is refused. The form has exactly three text slots, so these indexes exist whenever Match
    // succeeds.
    if (form.kind == CommandKind::kRandomPick && !((*values)[0] == (*values)[1] && (*values)[1] == (*values)[2])) {
      return std::nullopt;
    }
    return RecognizedCommand{form.kind, form.mode, std::move(*values)};
  }
  return std::nullopt;
}

// Returns string literals that the caller must not free. The switch has no default, so compilers
// can warn when a new kind lacks a name; the final "?" covers a value outside the listed kinds.
const char* CommandKindName(CommandKind kind) {
  switch (kind) {
    case CommandKind::kAccountRead:
      return "account read";
    case CommandKind::kSpiderList:
      return "spider list";
    case CommandKind::kSpiderLookup:
      return "spider lookup";
    case CommandKind::kRandomPick:
      return "random pick";
    case CommandKind::kMarkDone:
      return "mark done";
    case CommandKind::kReportGet:
      return "fetch report";
    case CommandKind::kContribute:
      return "contribution";
    case CommandKind::kReportPut:
      return "contribution report";
  }
  return "?";
}

}  // namespace cloud
