// The built program started as its users start it, for the program tests: a real process on
// real sockets of 127.0.0.1, its configuration folder in a temporary folder, standard output
// and error into a file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/net/conn.h"
#include "sirdalhost/lokal_http.h"

extern char** environ;

namespace talvor::sirdalhost {

namespace fs = std::filesystem;

inline std::string lies(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Until `bedingung` holds, at most `frist`; polled every 50 ms.
inline bool bis(const std::function<bool()>& bedingung, std::chrono::milliseconds frist) {
  const auto ende = std::chrono::steady_clock::now() + frist;
  while (!bedingung()) {
    if (std::chrono::steady_clock::now() > ende) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

inline size_t zaehle(const std::string& text, const std::string& teil) {
  size_t n = 0;
  for (size_t p = text.find(teil); p != std::string::npos; p = text.find(teil, p + 1)) ++n;
  return n;
}

// An address of its own in 127.<netz>.0.0/16, from the process id, so that a station's fixed
// port is free whatever else runs.
inline std::string eigeneAdresse(int netz) {
  const int pid = static_cast<int>(::getpid());
  return "127." + std::to_string(netz) + "." + std::to_string(pid / 250 % 250 + 1) + "." +
         std::to_string(pid % 250 + 1);
}

// A temporary configuration folder, removed with the object.
class TempKonfig {
 public:
  explicit TempKonfig(const std::string& name) {
    std::string vorlage = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
    if (::mkdtemp(vorlage.data())) pfad_ = vorlage;
  }
  ~TempKonfig() {
    if (!pfad_.empty()) fs::remove_all(pfad_);
  }
  TempKonfig(const TempKonfig&) = delete;
  TempKonfig& operator=(const TempKonfig&) = delete;
  const fs::path& pfad() const { return pfad_; }

 private:
  fs::path pfad_;
};

// Makes the project folder the workspace's last project, so that the program opens it; the
// path of the program's standard-error log.
inline fs::path alsArbeitsbereich(const fs::path& konfig, const std::string& ordner) {
  const fs::path log = konfig / "Dravo-TALVOR" / "sirdal-stderr.log";
  fs::create_directories(log.parent_path());
  std::ofstream(log.parent_path() / "workspace.json")
      << R"({"version": 1, "dir": "", "lastPath": ")" << ordner << R"("})";
  return log;
}

// A port for a program the test starts. One the kernel hands out is of the range it also gives
// outgoing connections, and one of those (of a test beside this one, say) may take it before the
// program binds it. So the port is drawn below that range, at random so that tests side by side
// seldom draw the same, and checked free on every address, as the program binds it.
inline std::string freierPort() {
  int kurzlebigAb = 32768;
  if (std::ifstream f("/proc/sys/net/ipv4/ip_local_port_range"); f) f >> kurzlebigAb;
  constexpr int kAb = 10000;
  if (kurzlebigAb > kAb + 1000) {
    std::mt19937 zufall{std::random_device{}()};
    std::uniform_int_distribution<int> wahl(kAb, kurzlebigAb - 1);
    for (int versuch = 0; versuch < 100; ++versuch) {
      const std::string port = std::to_string(wahl(zufall));
      if (base::Result<net::ListenerPtr> l = net::listen("0.0.0.0:" + port)) {
        (void)(*l)->close();
        return port;
      }
    }
  }
  base::Result<net::ListenerPtr> l = net::listen("127.0.0.1:0");
  if (!l) return "";
  std::string port = std::to_string((*l)->addr().port);
  (void)(*l)->close();
  return port;
}

inline base::Result<LokaleAntwort> abrufen(
    const std::string& url, std::vector<std::pair<std::string, std::string>> kopf = {}) {
  return lokalAbrufen(
      {.methode = "GET", .url = url, .kopf = std::move(kopf), .zeit = std::chrono::seconds(5)});
}

inline base::Result<LokaleAntwort> senden(const std::string& url, std::string koerper) {
  return lokalAbrufen({.methode = "POST",
                       .url = url,
                       .kopf = {{"Content-Type", "application/json"}},
                       .koerper = std::move(koerper),
                       .zeit = std::chrono::seconds(5)});
}

// One run of the program (or of another built program, its output into a file of that name;
// its standard error into a file of its own when `fehler` names one). An absolute `ausgabe` or
// `fehler` lies outside the configuration folder.
class Programm {
 public:
  Programm(const fs::path& konfig, std::vector<std::string> argumente,
           std::vector<std::string> zusatzEnv = {}, const std::string& datei = SIRDAL_PROGRAMM,
           const std::string& ausgabe = "ausgabe.txt", const std::string& fehler = "",
           bool mitEingabe = false)
      : ausgabe_(konfig / ausgabe), fehler_(fehler.empty() ? fs::path() : konfig / fehler) {
    // The update check and the portal reach a loopback port that refuses, unless the test
    // names a server.
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + konfig.string(), "HOME=" + konfig.string(),
                                    "PATH=/usr/bin:/bin", "DRAVO_UPDATE_BASIS=https://127.0.0.1:9/",
                                    "TALVOR_PORTAL_BASIS=https://127.0.0.1:9/api/v1"};
    // The program's start-up search goes to a loopback adapter only, unless the test names one.
    if (std::none_of(zusatzEnv.begin(), zusatzEnv.end(),
                     [](const std::string& e) { return e.starts_with("TALVOR_TEST_ADAPTER="); }))
      env.push_back("TALVOR_TEST_ADAPTER=127.61.0.1/24");
    // A variable the test names replaces the default of the same name.
    for (std::string& e : zusatzEnv) {
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(env, [&](const std::string& d) { return d.starts_with(name); });
      env.push_back(std::move(e));
    }
    argumente.insert(argumente.begin(), datei);
    std::vector<char*> argv, envp;
    for (std::string& a : argumente) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t aktionen;
    posix_spawn_file_actions_init(&aktionen);
    posix_spawn_file_actions_addopen(&aktionen, 1, ausgabe_.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    if (fehler_.empty())
      posix_spawn_file_actions_adddup2(&aktionen, 1, 2);
    else
      posix_spawn_file_actions_addopen(&aktionen, 2, fehler_.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                       0644);
    int rohr[2] = {-1, -1};
    // Close-on-exec, so that programs started later do not hold the pipe open.
    if (mitEingabe && ::pipe2(rohr, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&aktionen, rohr[0], 0);
      posix_spawn_file_actions_addclose(&aktionen, rohr[1]);
    }
    int r = posix_spawn(&pid_, datei.c_str(), &aktionen, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&aktionen);
    if (rohr[0] >= 0) ::close(rohr[0]);
    eingabe_ = rohr[1];
    if (r != 0) pid_ = -1;
  }
  ~Programm() {
    if (eingabe_ >= 0) ::close(eingabe_);
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      warten(std::chrono::seconds(5));
    }
  }
  // A line on the program's standard input (when started with one).
  bool eingeben(const std::string& zeile) {
    const std::string z = zeile + "\n";
    return eingabe_ >= 0 && ::write(eingabe_, z.data(), z.size()) == static_cast<ssize_t>(z.size());
  }

  // Ends the program's standard input, for a program that reads it to its end.
  void eingabeSchliessen() {
    if (eingabe_ >= 0) ::close(eingabe_);
    eingabe_ = -1;
  }

  // The exit status once the process has ended within the time, else nullopt.
  std::optional<int> warten(std::chrono::milliseconds zeit) {
    auto ende = std::chrono::steady_clock::now() + zeit;
    while (!status_ && pid_ > 0) {
      int s = 0;
      if (::waitpid(pid_, &s, WNOHANG) == pid_) {
        status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
        break;
      }
      if (std::chrono::steady_clock::now() > ende) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }

  // Polls the ping route until it answers (a real process has no simulated clock; the bound
  // is generous, a sanitizer build starts slowly on a busy host).
  base::Result<LokaleAntwort> bereit(const std::string& port) {
    auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
      base::Result<LokaleAntwort> a = abrufen("http://127.0.0.1:" + port + "/api/sirdal/ping");
      if (a && a->status == 200) return a;
      if (std::chrono::steady_clock::now() > ende || warten(std::chrono::milliseconds(0)))
        return a ? base::fail("kein 200") : a;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void signal(int s) { ::kill(pid_, s); }
  pid_t pid() const { return pid_; }
  std::string ausgabe() const { return lies(ausgabe_); }
  std::string fehler() const { return lies(fehler_); }

 private:
  fs::path ausgabe_;
  fs::path fehler_;
  pid_t pid_ = -1;
  int eingabe_ = -1;
  std::optional<int> status_;
};

}  // namespace talvor::sirdalhost
