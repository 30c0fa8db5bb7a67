// The lexer of the template language: template text becomes a list of
// tokens, the text between actions and the words and symbols inside
// "{{ }}". Trim markers ("{{- " and " -}}") and comments are dealt with
// here, so the parser sees neither.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace tmpl {

enum class Tok : uint8_t {
  kText,
  kLeft,
  kRight,
  kEOF,
  kLParen,
  kRParen,
  kPipe,
  kComma,
  kDeclare,
  kAssign,
  kField,
  kDot,
  kVariable,
  kString,
  kRawString,
  kChar,
  kNumber,
  kBool,
  kNil,
  kIdent,
  kIf,
  kElse,
  kEnd,
  kRange,
  kWith,
  kDefine,
  kTemplate,
  kBlock,
  kBreak,
  kContinue,
};

struct Token {
  Tok t;
  std::string_view v;
  int line;
  int col;
  bool space;  // white space came right before it
};

// White space between the words of an action.
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A token as error messages name it: a keyword or symbol by its name, any
// other token by its text in quotes.
std::string Describe(const Token& t);

// Splits `text` (from `file`, for messages) into tokens, ending with kEOF.
// The tokens point into `text`, which must outlive them.
common::Status Lex(std::string_view file, std::string_view text, std::vector<Token>* out);

}  // namespace tmpl
