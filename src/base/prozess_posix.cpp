#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/format.h"
#include "base/prozess.h"

extern char** environ;

namespace talvor::base {

Result<int> programmLaufen(const Context& ctx, const std::string& programm,
                           const std::vector<std::string>& argumente, Duration frist) {
  std::vector<std::string> args{programm};
  args.insert(args.end(), argumente.begin(), argumente.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&aktionen, fd, "/dev/null", O_RDWR, 0);
  pid_t pid = 0;
  const int e = posix_spawnp(&pid, programm.c_str(), &aktionen, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&aktionen);
  if (e != 0) return fail(sprintf("%s lässt sich nicht starten: %s", programm, std::strerror(e)));
  // The wait is short (a ping's half second), so a poll of its end is cheap enough.
  const auto ende = std::chrono::steady_clock::now() + frist;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 && errno != EINTR) return fail(sprintf("waitpid: %s", std::strerror(errno)));
    std::optional<Error> grund = ctx.err();
    if (!grund && std::chrono::steady_clock::now() >= ende) grund = deadlineExceeded();
    if (grund) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return fail(*grund);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace talvor::base
