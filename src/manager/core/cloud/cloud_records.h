// The records of the cloud exchange as the manager uses them: the
// installation's account row (`TUserInfo`) and one master spider definition
// (`Tspiders`). The three counters the console shows (`CloudCounters`) are
// the console's own record, in status_info.h.
#pragma once

#include <cstdint>
#include <string>

#include "manager/core/status_info.h"

namespace manager {

// The installation's row of the cloud's `user` table. Starts empty (text
// empty, numbers 0, switches off); an account read replaces every field.
struct TUserInfo {
  std::string id;           // the account's key in `user`, an integer as text
  int32_t cloud_get = 0;    // pool entries this installation's kernel used
  int32_t cloud_put = 0;    // pool entries this installation contributed
  int32_t cloud_putok = 0;  // kept by the service, only shown
  bool do_get_work = false;
  bool do_put_work = false;
  int32_t level = 0;  // copied into every entry the account contributes
  int32_t now_get_nums = 0;
  int32_t now_put_nums = 0;
};

// One row of the cloud's master spider list.
struct Tspiders {
  std::string tag;
  std::string url;
  std::string page_type;
  int32_t max_page = 0;
  std::string w_char;
  std::string p_char;
  std::string reg_title;
  std::string reg_about;
};

}  // namespace manager
