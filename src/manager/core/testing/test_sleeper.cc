// A stand-in for the kernel in process tests: prints one line, then sleeps
// until it is ended (at most a minute, so a failed test leaves nothing
// behind). With the argument "ignore-term" it ignores SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "ignore-term") == 0) ::signal(SIGTERM, SIG_IGN);
  std::printf("stand-in started in %s\n", ::getcwd(nullptr, 0));
  std::fflush(stdout);
  for (int i = 0; i < 600; ++i) ::usleep(100 * 1000);
  return 0;
}
