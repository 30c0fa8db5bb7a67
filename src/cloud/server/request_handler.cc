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
  if (header.size() <= kScheme.size() || ::strncasecmp(header.data(), kScheme.data(), kScheme.size()) != 0) return {};
  return common::TrimWhitespace(header.substr(kScheme.size()));
}

}  // namespace

HttpAnswer RequestHandler::Handle(const HttpRequestView& request) {
  if (request.target != kContextPath) return Error(404, "not found");
  if (request.method != "POST") return Error(405, "only POST is answered here");

  const std::string_view key = BearerKey(request.authorization);
  if (key.empty()) return Error(401, "no account key (Authorization: Bearer <key>)");
  auto account = Authenticate(*pool_, key);
  if (!account.ok()) {
    if (account.status().IsNotFound()) return Error(401, "the account key is not valid");
    return Error(503, "the account store cannot be reached");
  }

  auto wire = DecodeRequest(request.body);
  if (!wire.ok()) {
    HttpAnswer a = Error(400, wire.status().message());
    a.account = *account;
    return a;
  }
  HttpAnswer answer;
  const auto command = RecognizeCommand(wire->command);
  if (!command) {
    answer = Error(403, "command not allowed: the service runs only the exchange's own command forms");
  } else if (command->mode != wire->mode) {
    answer = Error(403, std::string("command not allowed: the ") + CommandKindName(command->kind) + " must be " +
                            (command->mode == CommandMode::kOpen ? "opened" : "executed"));
  } else {
    Outcome outcome = runner_.Run(*account, *command);
    if (outcome.http_status != 200) {
      answer = Error(outcome.http_status, std::move(outcome.error));
    } else {
      answer.status = 200;
      answer.content_type = "application/json";
      answer.body = outcome.table ? EncodeTable(*outcome.table) : std::string("{}");
    }
  }
  answer.account = *account;
  return answer;
}

}  // namespace cloud
