// The window tests are one program: each test class registers itself with
// WINDOW_TEST (in place of QTEST_MAIN), and window_tests_main.cc runs the
// class named on the command line (`manager_window_tests DomainFormTest
// [Qt Test options]`), or every class when none is named. One program
// compiles and links once what five compiled each on their own.
#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace manager::testing {

using WindowTestFactory = std::function<std::unique_ptr<QObject>()>;

// The registered classes by name.
std::map<std::string, WindowTestFactory>& WindowTests();

// Registers under the class's name without its namespaces.
struct WindowTestRegistration {
  WindowTestRegistration(std::string name, WindowTestFactory make) {
    if (const size_t colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
    WindowTests()[name] = std::move(make);
  }
};

}  // namespace manager::testing

#define WINDOW_TEST_CONCAT_(a, b) a##b
#define WINDOW_TEST_NAME_(n) WINDOW_TEST_CONCAT_(window_test_registration_, n)
#define WINDOW_TEST(Class)                                                                 \
  static const ::manager::testing::WindowTestRegistration WINDOW_TEST_NAME_(__COUNTER__) { \
#Class, [] { return std::unique_ptr<QObject>(std::make_unique<Class>()); }             \
  }
