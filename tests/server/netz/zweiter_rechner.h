// A second computer for the LAN tests: the test runs again in network namespaces of its own,
// joined by a virtual cable. This computer (the test process) holds 10.231.0.1 besides its
// loopback, the other computer 10.231.0.2; no traffic leaves the namespaces.
//
// imZweitenRechnerTesten() starts the running test once more under a user and network
// namespace of its own ("unshare", root inside only) and reports how that run ended; inside
// that run, imNamensraum() is true and ZweiterRechner builds the other computer. Building the
// namespaces needs "unshare" and "ip" and a system that lets users make namespaces; where
// that fails, namensraumMoeglich() is false.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace talvor::server {

inline constexpr const char* kNamensraumVariable = "TALVOR_TEST_IM_NAMENSRAUM";
inline constexpr std::string_view kDieserRechner = "10.231.0.1";
inline constexpr std::string_view kZweiterRechner = "10.231.0.2";

inline bool imNamensraum() { return std::getenv(kNamensraumVariable) != nullptr; }

// Runs `argumente` with the environment plus `zusatz`; the exit status, -1 when it could not
// start or ended by a signal.
inline int ausfuehren(std::vector<std::string> argumente, const std::string& zusatz = "") {
  std::vector<char*> argv;
  for (std::string& a : argumente) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> umgebung;
  for (char** e = environ; *e; ++e) umgebung.emplace_back(*e);
  if (!zusatz.empty()) umgebung.push_back(zusatz);
  std::vector<char*> envp;
  for (std::string& e : umgebung) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::vector<std::string> unshareBefehl() {
  return {"unshare", "--user", "--map-root-user", "--net", "--"};
}

inline bool namensraumMoeglich() {
  std::vector<std::string> b = unshareBefehl();
  b.insert(b.end(), {"ip", "link", "add", "name", "tva", "type", "veth", "peer", "name", "tvb"});
  return ausfuehren(b) == 0;
}

// The exit status of the running test run again inside the namespaces.
inline int imZweitenRechnerTesten() {
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> b = unshareBefehl();
  b.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
  b.push_back(std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name());
  return ausfuehren(b, std::string(kNamensraumVariable) + "=1");
}

// The other computer: a network namespace with one end of the virtual cable. Only inside
// imNamensraum().
class ZweiterRechner {
 public:
  ZweiterRechner() {
    // A thread of its own moves into the new namespace; what it starts (the "ip" commands)
    // runs there, and the namespace outlives it through the descriptor.
    std::thread([this] {
      if (::unshare(CLONE_NEWNET) != 0) return;
      const std::string befehl = "ip link add name tvb type veth peer name tva netns " +
                                 std::to_string(::getpid()) +
                                 " && ip link set dev lo up && ip addr add " +
                                 std::string(kZweiterRechner) +
                                 "/24 dev tvb && ip link set dev tvb up";
      if (std::system(befehl.c_str()) != 0) return;
      netz_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    }).join();
    if (netz_ < 0) return;
    const std::string hier = "ip link set dev lo up && ip addr add " +
                             std::string(kDieserRechner) + "/24 dev tva && ip link set dev tva up";
    bereit_ = std::system(hier.c_str()) == 0;
  }
  ~ZweiterRechner() {
    if (netz_ >= 0) ::close(netz_);
  }
  ZweiterRechner(const ZweiterRechner&) = delete;
  ZweiterRechner& operator=(const ZweiterRechner&) = delete;

  bool bereit() const { return bereit_; }

  // Runs `f` on the other computer: sockets it makes belong there for their whole life.
  void dort(const std::function<void()>& f) const {
    std::thread([&] {
      if (::setns(netz_, CLONE_NEWNET) == 0) f();
    }).join();
  }

 private:
  int netz_ = -1;
  bool bereit_ = false;
};

}  // namespace talvor::server
