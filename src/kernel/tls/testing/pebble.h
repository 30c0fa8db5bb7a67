// Pebble, the ACME test server, for the tests of the certificate client:
// started by scripts/pebble on loopback with its `http-01` validations sent
// to a port the test gives (where the test's server answers challenges),
// and stopped again (also when the test process dies without stopping it).
// Tests skip when Pebble is not installed.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "common/net/http_client.h"
#include "quillon/source_dir.h"

namespace quillon::tls::testing {

class Pebble {
 public:
  static bool Installed() {
    return access("/usr/bin/pebble", X_OK) == 0 && access("/usr/bin/pebble-challtestsrv", X_OK) == 0;
  }

  // Starts Pebble with its validations going to 127.0.0.1:`http_port`;
  // error() says why when it did not start. `nonce_reject` is the percentage
  // of good nonces Pebble refuses as bad.
  Pebble(uint16_t http_port, int nonce_reject) {
    dir_ =
        std::string(QUILLON_SOURCE_DIR) + "/var/pebble/t" + std::to_string(getpid()) + "_" + std::to_string(http_port);
    // The shell opens the output file before the script can make the
    // folder: on a fresh checkout var/pebble is not there yet.
    std::error_code made;
    std::filesystem::create_directories(std::string(QUILLON_SOURCE_DIR) + "/var/pebble", made);
    const std::string cmd = "PEBBLE_WFE_NONCEREJECT=" + std::to_string(nonce_reject) + " '" + QUILLON_SOURCE_DIR +
                            "/scripts/pebble' start '" + dir_ + "' " + std::to_string(http_port) + " " +
                            std::to_string(getpid()) + " >'" + dir_ + ".out' 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      std::ifstream out(dir_ + ".out");
      error_ = "scripts/pebble start failed: " + std::string(std::istreambuf_iterator<char>(out), {});
      return;
    }
    std::ifstream env(dir_ + "/env");
    for (std::string line; std::getline(env, line);) {
      if (auto eq = line.find('='); eq != std::string::npos) vars_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (directory().empty()) error_ = "scripts/pebble wrote no env";
  }
  ~Pebble() {
    const std::string cmd =
        "'" + std::string(QUILLON_SOURCE_DIR) + "/scripts/pebble' stop '" + dir_ + "' >/dev/null 2>&1";
    (void)std::system(cmd.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    std::filesystem::remove(dir_ + ".out", ignored);
  }
  Pebble(const Pebble&) = delete;
  Pebble& operator=(const Pebble&) = delete;

  const std::string& error() const { return error_; }
  std::string directory() const { return Var("PEBBLE_DIRECTORY"); }
  std::string api_ca_file() const { return Var("PEBBLE_API_CA"); }
  // The root that signs what Pebble issues (new at every start).
  std::string RootPem() const {
    net::ClientOptions o;
    o.ca_file = api_ca_file();
    net::HttpClient client(o);
    auto r = client.Send(net::ClientRequest{"GET", Var("PEBBLE_MANAGEMENT") + "/roots/0", {}, {}});
    return r.ok() && r->status == 200 ? r->body : std::string();
  }

 private:
  std::string Var(const std::string& name) const {
    auto it = vars_.find(name);
    return it == vars_.end() ? std::string() : it->second;
  }
  std::string dir_;
  std::string error_;
  std::map<std::string, std::string> vars_;
};

}  // namespace quillon::tls::testing
