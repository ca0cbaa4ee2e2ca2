// The real status window of the built program on a virtual display of the test's own (Xvfb,
// 1280 x 768), driven with xdotool; fake "chromium" and "xdg-open" first on the search path
// record their arguments. Skipped where Xvfb or xdotool is missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "server/http_anfrage.h"
#include "sirdalhost/programm.h"

namespace talvor::sirdalhost {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> zeilen(const std::string& text) {
  std::vector<std::string> z;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) z.push_back(l);
  return z;
}

void skript(const fs::path& pfad, const std::string& inhalt) {
  std::ofstream(pfad) << "#!/bin/sh\n" << inhalt;
  fs::permissions(pfad, fs::perms::owner_all);
}

// A virtual display on a free number (one from the process id, else the next ones).
class Anzeige {
 public:
  explicit Anzeige(const fs::path& ordner) {
    for (int versuch = 0; versuch < 20 && !x_; ++versuch) {
      const int n = 200 + (static_cast<int>(::getpid()) + versuch) % 700;
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      auto x = std::make_unique<Programm>(
          ordner,
          std::vector<std::string>{":" + std::to_string(n), "-screen", "0", "1280x768x24",
                                   "-nolisten", "tcp"},
          std::vector<std::string>{}, "/usr/bin/Xvfb", "xvfb-" + std::to_string(n) + ".txt");
      const std::string sockel = "/tmp/.X11-unix/X" + std::to_string(n);
      if (bis([&] { return fs::exists(sockel) || x->warten(std::chrono::milliseconds(0)); },
              std::chrono::seconds(10)) &&
          !x->warten(std::chrono::milliseconds(0))) {
        name_ = ":" + std::to_string(n);
        x_ = std::move(x);
      }
    }
  }
  // Asked to end, the server removes its lock file and socket (a kill would leave them).
  ~Anzeige() {
    if (!x_) return;
    x_->signal(SIGTERM);
    x_->warten(std::chrono::seconds(5));
  }
  Anzeige(const Anzeige&) = delete;
  Anzeige& operator=(const Anzeige&) = delete;
  const std::string& name() const { return name_; }

  // xdotool with these arguments; its output.
  std::string xdotool(const std::vector<std::string>& argumente) const {
    std::string befehl = "DISPLAY=" + name_ + " xdotool";
    for (const std::string& a : argumente) befehl += " '" + a + "'";
    std::string aus;
    if (FILE* p = ::popen(befehl.c_str(), "r")) {
      std::array<char, 512> buf;
      while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) aus.append(buf.data(), n);
      ::pclose(p);
    }
    return aus;
  }

 private:
  std::unique_ptr<Programm> x_;
  std::string name_;
};

std::string groesse(const Anzeige& a, const std::string& fenster) {
  std::smatch m;
  const std::string aus = a.xdotool({"getwindowgeometry", fenster});
  static const std::regex kGeometrie("Geometry: ([0-9]+x[0-9]+)");
  return std::regex_search(aus, m, kGeometrie) ? m[1].str() : aus;
}

bool werkzeugeDa() { return fs::exists("/usr/bin/Xvfb") && fs::exists("/usr/bin/xdotool"); }

TEST(StatusWindow, TheRealWindowOpensTalvorResizesAndEndsOnTheServersShutdown) {
  if (!werkzeugeDa()) GTEST_SKIP() << "Xvfb oder xdotool fehlt (scripts/install-deps.sh test)";
  TempKonfig k("talvor-fenster");
  ASSERT_FALSE(k.pfad().empty());
  Anzeige anzeige(k.pfad());
  ASSERT_FALSE(anzeige.name().empty()) << "Xvfb ließ sich nicht starten";
  const fs::path bin = k.pfad() / "bin";
  fs::create_directories(bin);
  // The app window's browser fails at once, so the default browser must take the address.
  skript(bin / "chromium", "printf '%s\\n' \"$@\" >> \"$HOME/chromium.txt\"\nexit 1\n");
  skript(bin / "xdg-open", "printf '%s\\n' \"$@\" >> \"$HOME/xdg-open.txt\"\n");

  const std::string port = freierPort();
  const std::string basis = "http://127.0.0.1:" + port;
  Programm p(k.pfad(), {"--addr", "127.0.0.1:" + port},
             {"DISPLAY=" + anzeige.name(), "PATH=" + bin.string() + ":/usr/bin:/bin",
              // The toolkit keeps its allocations to the end of the process.
              "ASAN_OPTIONS=detect_leaks=0"});

  // The bring-to-front route answers 503 until the window is up, then 204, never back.
  std::vector<int> vorholen;
  ASSERT_TRUE(bis(
      [&] {
        base::Result<LokaleAntwort> a = lokalAbrufen({.methode = "POST",
                                                      .url = basis + "/api/sirdal/fenster-vorholen",
                                                      .zeit = std::chrono::seconds(2)});
        if (a && (vorholen.empty() || vorholen.back() != a->status)) vorholen.push_back(a->status);
        return a && a->status == 204;
      },
      std::chrono::seconds(30)))
      << p.ausgabe();
  EXPECT_TRUE(vorholen == std::vector<int>{204} || vorholen == (std::vector<int>{503, 204}))
      << ::testing::PrintToString(vorholen);

  const std::string fenster =
      zeilen(anzeige.xdotool({"search", "--sync", "--name", "^Dravo-Talvor Sirdal$"})).at(0);
  EXPECT_EQ(groesse(anzeige, fenster), "620x610");

  {
    TempKonfig k2("talvor-fenster-zweit");
    Programm zweiter(k2.pfad(), {"--addr", "127.0.0.1:" + port});
    EXPECT_EQ(zweiter.warten(std::chrono::seconds(20)), 0);
    EXPECT_THAT(zweiter.ausgabe(),
                HasSubstr("Dravo-Talvor laeuft bereits — das vorhandene Fenster wurde nach "
                          "vorn geholt."));
  }

  // Enter on the page's main action: "Talvor öffnen". The page may still be loading, so press
  // again until the browser was started.
  const fs::path chromium = k.pfad() / "chromium.txt";
  const fs::path xdgOpen = k.pfad() / "xdg-open.txt";
  ASSERT_TRUE(bis(
      [&] {
        anzeige.xdotool({"windowfocus", "--sync", fenster});
        anzeige.xdotool({"key", "--window", fenster, "Return"});
        return bis([&] { return fs::exists(chromium); }, std::chrono::milliseconds(1500));
      },
      std::chrono::seconds(30)));
  ASSERT_TRUE(bis([&] { return fs::exists(xdgOpen); }, std::chrono::seconds(3)));
  std::vector<std::string> erste = zeilen(lies(chromium));
  erste.resize(5);
  EXPECT_THAT(erste, ElementsAre("--user-data-dir=" +
                                     (k.pfad() / "Dravo-TALVOR" / "talvor-fenster").string(),
                                 "--class=Dravo-Talvor", "--no-first-run",
                                 "--no-default-browser-check", "--app=http://localhost:" + port));
  EXPECT_EQ(zeilen(lies(xdgOpen)).at(0), basis);

  // From "Talvor öffnen" the fourth stop is "Advanced" (the empty project shows no device and
  // no network choice); the window takes the screen's height less 64.
  for (const char* taste : {"Tab", "Tab", "Tab", "Tab", "Return"})
    anzeige.xdotool({"key", "--window", fenster, taste});
  EXPECT_TRUE(bis([&] { return groesse(anzeige, fenster) == "980x704"; }, std::chrono::seconds(5)))
      << groesse(anzeige, fenster);
  for (const char* taste : {"shift+Tab", "Return"})
    anzeige.xdotool({"key", "--window", fenster, taste});
  EXPECT_TRUE(bis([&] { return groesse(anzeige, fenster) == "620x610"; }, std::chrono::seconds(5)))
      << groesse(anzeige, fenster);

  // The server's shutdown ends the window's loop: the browsers hear "beenden" first, the
  // listener closes 250 ms later (less a little: the stream is read after it was sent), and
  // the program ends normally.
  base::Result<net::ConnPtr> strom = net::dial("127.0.0.1:" + port, std::chrono::seconds(5));
  ASSERT_TRUE(strom);
  ASSERT_TRUE((*strom)->write("GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string gelesen;
  ASSERT_TRUE(server::lesenBis(**strom, gelesen, "\r\n\r\n"));
  EXPECT_THAT(server::anfrage("127.0.0.1:" + port,
                              "POST /api/shutdown HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Length: 0\r\nConnection: close\r\n\r\n"),
              ::testing::StartsWith("HTTP/1.1 202 "));
  ASSERT_TRUE(server::lesenBis(**strom, gelesen, "event: ui\ndata: {\"ui\":{\"kind\":\"beenden\"}}",
                               std::chrono::seconds(10)));
  const auto gehoert = std::chrono::steady_clock::now();
  ASSERT_TRUE(bis([&] { return !net::dial("127.0.0.1:" + port, std::chrono::seconds(1)); },
                  std::chrono::seconds(10)));
  EXPECT_GE(std::chrono::steady_clock::now() - gehoert, std::chrono::milliseconds(200));
  EXPECT_EQ(p.warten(std::chrono::seconds(20)), 0)
      << lies(k.pfad() / "Dravo-TALVOR" / "sirdal-stderr.log");
}

}  // namespace
}  // namespace talvor::sirdalhost
