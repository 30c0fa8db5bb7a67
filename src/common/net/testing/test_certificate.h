// A self-signed certificate for 127.0.0.1 and localhost with its key, made
// with the openssl tool in a folder of its own and removed afterwards, for
// tests of TLS serving and verification. Test-only (quillon_net_testing).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace net::testing {

struct TestCertificate {
  std::string dir, cert, key;
  bool ok = false;  // false when openssl could not make it
  TestCertificate() {
    dir = ::testing::TempDir() + "tls_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    cert = dir + "/cert.pem";
    key = dir + "/key.pem";
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
        key + " -out " + cert + " >/dev/null 2>&1";
    ok = std::system(command.c_str()) == 0;
  }
  ~TestCertificate() { std::filesystem::remove_all(dir); }
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;
};

}  // namespace net::testing
