/*
 * Turns a request into an answer in two stages that the server calls separately: the head settles
 * path, method and account, then the body is decoded, matched to a known command form and run for
 * that account. Each check that fails ends the request with its own status, and only a recognized
 * command in the right mode reaches the runner.
 */
#include "cloud/server/request_handler.h"

#include <strings.h>

#include "cloud/server/account_keys.h"
#include "common/text.h"

namespace cloud {
namespace {

HttpAnswer Error(int status, std::string text) {
  text += '\n';
  return HttpAnswer{status, "text/plain; charset=utf-8", std::move(text), 0};
}

// The key of "Bearer <key>" (scheme name in any case), or "".
std::string_view BearerKey(std::string_view header) {
  header = common::TrimWhitespace(header);
  constexpr std::string_view kScheme = "bearer ";
  // The length test comes first, so the comparison stays within the header. "Bearer" with nothing
  // after it yields no key.
  if (header.size() <= kScheme.size() || ::strncasecmp(header.data(), kScheme.data(), kScheme.size()) != 0) return {};
  return common::TrimWhitespace(header.substr(kScheme.size()));
}

}  // namespace

HttpAnswer RequestHandler::InternalError() { return Error(500, kDatabaseFailedText); }

KeyCheck RequestHandler::CheckHead(const HttpRequestView& request) {
  KeyCheck check;
  // The first failing check decides, so a GET on a wrong path gets 404, not 405. The database is
  // asked only when a key is present.
  if (request.target != kContextPath) {
    check.refusal = Error(404, "not found");
  } else if (request.method != "POST") {
    check.refusal = Error(405, "only POST is answered here");
  } else if (const std::string_view key = BearerKey(request.authorization); key.empty()) {
    check.refusal = Error(401, "no account key (Authorization: Bearer <key>)");
  } else if (auto account = Authenticate(*pool_, key); account.ok()) {
    check.account = *account;
  } else if (account.status().IsNotFound()) {
    check.refusal = Error(401, "the account key is not valid");
  } else if (account.status().code() == common::StatusCode::kInvalidArgument) {
    check.refusal = Error(403, "this account is switched off");
  } else {
    // The detail goes to the log alone; the client gets a generic text.
    if (log_) log_("database error in key check: " + account.status().message());
    check.refusal = Error(503, "the account store cannot be reached");
  }
  return check;
}

HttpAnswer RequestHandler::Handle(const HttpRequestView& request) {
  KeyCheck check = CheckHead(request);
  if (check.refusal) return std::move(*check.refusal);
  return HandleBody(check.account, request.body);
}

HttpAnswer RequestHandler::HandleBody(int64_t account, std::string_view body) {
  HttpAnswer answer;
  auto wire = DecodeRequest(body);
  if (!wire.ok()) {
    answer = Error(400, wire.status().message());
  } else if (const auto command = RecognizeCommand(wire->command); !command) {
    answer = Error(403, "command not allowed: the service runs only the exchange's own command forms");
  } else if (command->mode != wire->mode) {
    answer = Error(403, std::string("command not allowed: the ") + CommandKindName(command->kind) + " must be " +
                            (command->mode == CommandMode::kOpen ? "opened" : "executed"));
  } else {
    Outcome outcome = runner_.Run(account, *command);
    if (outcome.http_status != 200) {
      answer = Error(outcome.http_status, std::move(outcome.error));
    } else {
      answer.status = 200;
      answer.content_type = "application/json";
      // A command without a result table still answers valid JSON.
      answer.body = outcome.table ? EncodeTable(*outcome.table) : std::string("{}");
    }
  }
  // Set after all branches, because Error leaves the account at 0.
  answer.account = account;
  return answer;
}

}  // namespace cloud
