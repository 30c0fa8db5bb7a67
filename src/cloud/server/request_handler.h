// One request to the cloud service, from the HTTP fields to the answer,
// without any networking: the path and method, the account key, the JSON
// body, the command form, and the command's run.
//
// Answers never carry a statement or a server's own text: a failing
// statement answers 500 (503 when the database cannot be reached) with a
// generic text, and the detail goes to the log function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/server/command_runner.h"
#include "common/db.h"

namespace cloud {

struct HttpRequestView {
  std::string_view method;
  std::string_view target;
  std::string_view authorization;  // the header's value, "" when absent
  std::string_view body;
};

struct HttpAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
  int64_t account = 0;  // the authenticated account, 0 when none (for the log)
};

// Where the key is checked: before the body is read, from the head alone.
struct KeyCheck {
  int64_t account = 0;                // when ok
  std::optional<HttpAnswer> refusal;  // set when the request is refused
};

// What the server asks of a request, in two steps: the head (its key checked
// before the body is read) and then the command. RequestHandler is the one
// used in service; tests may give another.
class RequestService {
 public:
  virtual ~RequestService() = default;
  virtual KeyCheck CheckHead(const HttpRequestView& head) = 0;
  virtual HttpAnswer HandleBody(int64_t account, std::string_view body) = 0;
};

class RequestHandler : public RequestService {
 public:
  using LogFn = CommandRunner::LogFn;
  explicit RequestHandler(db::Pool* pool, LogFn log = nullptr)
      : pool_(pool), log_(log), runner_(pool, std::move(log)) {}

  // The path, the method and the key, from the head.
  KeyCheck CheckHead(const HttpRequestView& request) override;
  // The whole request: the head's checks, then the command.
  HttpAnswer Handle(const HttpRequestView& request);
  // The command of a request whose head passed CheckHead for `account`.
  HttpAnswer HandleBody(int64_t account, std::string_view body) override;

  // The answer for a request the service could not complete (an exception).
  static HttpAnswer InternalError();

 private:
  db::Pool* pool_;
  LogFn log_;
  CommandRunner runner_;
};

}  // namespace cloud
