// One request to the cloud service, from the HTTP fields to the answer,
// without any networking: the path and method, the account key, the JSON
// body, the command form, and the command's run.
#pragma once

#include <cstdint>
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

class RequestHandler {
 public:
  explicit RequestHandler(db::Pool* pool) : pool_(pool), runner_(pool) {}
  HttpAnswer Handle(const HttpRequestView& request);

 private:
  db::Pool* pool_;
  CommandRunner runner_;
};

}  // namespace cloud
