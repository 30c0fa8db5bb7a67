// The window tests' main: what QTEST_MAIN does for one class, for the class
// named as the first argument (or for each in turn).
#include <QApplication>
#include <QtTest/QtTest>

#include <cstdio>
#include <cstring>
#include <vector>

#include "manager/gui/testing/window_tests.h"

namespace manager::testing {

std::map<std::string, WindowTestFactory>& WindowTests() {
  static std::map<std::string, WindowTestFactory> tests;
  return tests;
}

}  // namespace manager::testing

int main(int argc, char** argv) {
  const auto& tests = manager::testing::WindowTests();
  std::vector<std::string> names;
  std::vector<char*> args(argv, argv + argc);
  if (argc > 1 && argv[1][0] != '-') {
    if (!tests.count(argv[1])) {
      std::fprintf(stderr, "no window test class %s; the classes are:\n", argv[1]);
      for (const auto& [name, make] : tests) std::fprintf(stderr, "  %s\n", name.c_str());
      return 2;
    }
    names.push_back(argv[1]);
    args.erase(args.begin() + 1);
  } else {
    for (const auto& [name, make] : tests) names.push_back(name);
  }
  int qt_argc = static_cast<int>(args.size());
  QApplication app(qt_argc, args.data());
  app.setAttribute(Qt::AA_Use96Dpi, true);
  int failed = 0;
  for (const std::string& name : names) {
    std::unique_ptr<QObject> test = tests.at(name)();
    failed += QTest::qExec(test.get(), qt_argc, args.data());
  }
  return failed;
}
