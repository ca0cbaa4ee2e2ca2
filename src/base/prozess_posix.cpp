#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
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

namespace {

// posix_spawnp with standard input, output and error on /dev/null; the error number on failure.
// The program starts with no signal blocked and SIGINT, SIGTERM and SIGPIPE at their defaults:
// this process blocks the first two for its signal waiter and ignores the third, and a browser
// started from here must still end on them.
int spawnen(const std::string& programm, const std::vector<std::string>& argumente, pid_t& pid) {
  std::vector<std::string> args{programm};
  args.insert(args.end(), argumente.begin(), argumente.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&aktionen, fd, "/dev/null", O_RDWR, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t leer, standard;
  sigemptyset(&leer);
  sigemptyset(&standard);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&standard, sig);
  posix_spawnattr_setsigmask(&attr, &leer);
  posix_spawnattr_setsigdefault(&attr, &standard);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int e = posix_spawnp(&pid, programm.c_str(), &aktionen, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&aktionen);
  return e;
}

int endStatus(int s) { return WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s); }

}  // namespace

Result<std::shared_ptr<Kindprozess>> programmStarten(const std::string& programm,
                                                     const std::vector<std::string>& argumente) {
  pid_t pid = 0;
  if (int e = spawnen(programm, argumente, pid); e != 0) return fail(std::strerror(e));
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return std::shared_ptr<Kindprozess>(new Kindprozess(pid, fd));
}

Kindprozess::~Kindprozess() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

Result<int> Kindprozess::warten(const Context& ctx) {
  for (;;) {
    int s = 0;
    const pid_t r = ::waitpid(pid_, &s, WNOHANG);
    if (r == pid_) return endStatus(s);
    if (r < 0 && errno != EINTR) return fail(sprintf("waitpid: %s", std::strerror(errno)));
    if (std::optional<Error> grund = ctx.err()) return fail(*grund);
    // The descriptor becomes readable when the program ends; the short time-out lets the
    // context's end be noticed without a second descriptor.
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      (void)::poll(&p, 1, 50);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

Result<int> programmLaufen(const Context& ctx, const std::string& programm,
                           const std::vector<std::string>& argumente, Duration frist) {
  pid_t pid = 0;
  const int e = spawnen(programm, argumente, pid);
  if (e != 0) return fail(sprintf("%s lässt sich nicht starten: %s", programm, std::strerror(e)));
  // The wait is short (a ping's half second), so a poll of its end is cheap enough.
  const auto ende = std::chrono::steady_clock::now() + frist;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return endStatus(status);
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
