// The portal token and the desktop's keyring, through the built program: a session bus of the
// test's own with a real Secret Service (the keyring daemon, headless, in a fresh home, its
// login keyring unlocked with a password on its input), the account file before and after, and
// the fake portal seeing the token the program sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <memory>

#include "base/base64.h"
#include "base/json.h"
#include "fakes/fake_portal.h"
#include "sirdalhost/programm.h"

namespace talvor::sirdalhost {
namespace {

using namespace std::chrono_literals;

// Each test starts the program on an account file with a plain token and looks at what becomes of
// that token. Sitzungsbus and StummerBus supply the bus address the program gets in its
// environment, and the fixture writes and reads the account file and points the program at the
// fake portal. The order matters: the bus and the keyring's state must stand before the program
// starts. With an unlocked keyring the token has to be sealed and still usable after a restart;
// otherwise it has to stay as it was.
constexpr const char* kBusProgramm = "/usr/bin/dbus-daemon";
constexpr const char* kBusFrage = "/usr/bin/dbus-send";
constexpr const char* kAnbieter = "/usr/bin/gnome-keyring-daemon";
// Compared word for word with the program's output: the first test wants it absent, the second
// exactly once per run.
const std::string kWarnung =
    "Portal-Token: kein Schlüsselbund erreichbar — das Token ist nur durch die Dateirechte von "
    "portal.json geschützt.";

// A session bus of its own at <ordner>/bus that starts no service by itself; with
// `schluesselbundStarten` the keyring daemon serves the Secret Service on it.
class Sitzungsbus {
 public:
  // The configuration must be on disk before the daemon starts, as it is read at start-up. With
  // --nofork the daemon stays the very process that bus_ holds. The constructor does not wait for
  // the socket; call bereit before using the address.
  explicit Sitzungsbus(const fs::path& ordner) : ordner_(ordner) {
    std::ofstream(ordner / "bus.conf")
        << "<busconfig><type>session</type><listen>unix:path=" << (ordner / "bus").string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    bus_ = std::make_unique<Programm>(
        ordner,
        std::vector<std::string>{"--config-file=" + (ordner / "bus.conf").string(), "--nofork"},
        std::vector<std::string>{}, kBusProgramm, "bus.txt");
  }
  // The keyring daemon goes before the bus it is connected to.
  ~Sitzungsbus() { anbieter_.reset(); }

  std::string adresse() const { return "unix:path=" + (ordner_ / "bus").string(); }
  bool bereit() const {
    return bis([&] { return fs::exists(ordner_ / "bus"); }, 10s);
  }

  // Needs a bus that is ready. Home, data and runtime folders all lie below ordner_, so the daemon
  // does not work on the keyrings of the user running the test. The result is false if nobody owns
  // the Secret Service name on the bus within 20 s.
  bool schluesselbundStarten() {
    const fs::path heim = ordner_ / "heim", lauf = ordner_ / "lauf";
    fs::create_directories(heim / "daten");
    fs::create_directories(lauf);
    fs::permissions(lauf, fs::perms::owner_all);
    anbieter_ = std::make_unique<Programm>(
        heim, std::vector<std::string>{"--unlock", "--components=secrets", "--foreground"},
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + adresse(),
                                 "XDG_DATA_HOME=" + (heim / "daten").string(),
                                 "XDG_RUNTIME_DIR=" + lauf.string()},
        kAnbieter, "anbieter.txt", "", true);
    // The daemon reads the password up to the end of its input, so closing the input is what lets
    // it go on. In the fresh home this password also creates the login keyring.
    anbieter_->eingeben("test-passwort");
    anbieter_->eingabeSchliessen();
    return bis(
        [&] {
          // The question goes to the bus itself, which answers whether the name has an owner
          // without needing the service.
          return fragen({"--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.NameHasOwner",
                         "string:org.freedesktop.secrets"})
                     .find("boolean true") != std::string::npos;
        },
        20s);
  }
  // Locks the login keyring, as the desktop does when the session is locked.
  bool sperren() {
    // The reply lists the objects locked at once, so finding the collection's path in it is the
    // sign of success.
    return fragen({"--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                   "org.freedesktop.Secret.Service.Lock",
                   "array:objpath:/org/freedesktop/secrets/collection/login"})
               .find("collection/login") != std::string::npos;
  }

 private:
  // One call on the bus; its printed reply.
  std::string fragen(std::vector<std::string> argumente) {
    // A number per call gives each reply a file of its own, so a repeated question cannot find an
    // earlier answer.
    const std::string datei = "frage-" + std::to_string(++fragen_) + ".txt";
    // dbus-send wants its options ahead of the object path and message name, hence the insertion
    // at the front. With --print-reply it waits for the answer and prints it.
    argumente.insert(argumente.begin(), {"--bus=" + adresse(), "--print-reply"});
    Programm p(ordner_, argumente, {}, kBusFrage, datei);
    // The exit status is not looked at; callers judge by the printed text alone.
    p.warten(5s);
    return p.ausgabe();
  }

  fs::path ordner_;
  int fragen_ = 0;
  std::unique_ptr<Programm> bus_;
  std::unique_ptr<Programm> anbieter_;
};

// A socket that takes connections and never says a word: a bus that hangs.
class StummerBus {
 public:
  // The socket listens but accept is never called: the kernel completes a client's connect into
  // the queue, and the client then waits for a reply to its first message.
  explicit StummerBus(const fs::path& pfad) : pfad_(pfad) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The path has to fit into sun_path with its terminating zero, 108 bytes on Linux, since
    // snprintf cuts a longer one.
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", pfad.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
      ::close(fd_);
      // Marks the failure for bereit and keeps the destructor from closing the descriptor again.
      fd_ = -1;
    }
  }
  ~StummerBus() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bereit() const { return fd_ >= 0; }
  std::string adresse() const { return "unix:path=" + pfad_.string(); }

 private:
  fs::path pfad_;
  int fd_ = -1;
};

class SchluesselbundTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so a machine without these programs reports
  // a skip and not a failure.
  void SetUp() override {
    for (const char* p : {kAnbieter, kBusProgramm, kBusFrage})
      if (!fs::exists(p)) GTEST_SKIP() << p << " fehlt (Secret Service für den Test)";
  }

  fs::path datei(const fs::path& konfig) const { return konfig / "Dravo-TALVOR" / "portal.json"; }
  // An account file as a program without a keyring wrote it: the token plain.
  void klarSchreiben(const fs::path& konfig) {
    fs::create_directories(datei(konfig).parent_path());
    std::ofstream(datei(konfig))
        << R"({"version": 1, "geraet": "0123456789abcdef0123456789abcdef", "token": "tok-klar", )"
        << R"("userId": 7, "name": "Neu", "seit": "2026-12-01T10:00:00Z"})"
        << "\n";
    // Readable and writable by the owner only, the same mode 0600 the first test expects after
    // sealing.
    fs::permissions(datei(konfig), fs::perms::owner_read | fs::perms::owner_write);
  }
  // Gives the token as it stands in the file, sealed or plain, and an empty string if the file
  // does not parse or holds no token string.
  std::string token(const fs::path& konfig) const {
    json::Value v;
    if (!json::unmarshal(lies(datei(konfig)), v) || !v.find("token") ||
        !v.find("token")->isString())
      return "";
    return v.find("token")->asString();
  }
  // The bus address, if there is one, comes from the caller; the portal's address and CA file are
  // added here, so that the sign-out reaches portal_, where its request can be read.
  std::unique_ptr<Programm> starten(const fs::path& konfig, const std::string& port,
                                    std::vector<std::string> env) {
    env.push_back("TALVOR_TEST_ADAPTER=127.62.0.1/24");
    env.push_back("TALVOR_PORTAL_BASIS=" + portal_.basis());
    env.push_back("TALVOR_PORTAL_CA=" + portal_.caDatei());
    return std::make_unique<Programm>(konfig, std::vector<std::string>{"--port", port},
                                      std::move(env));
  }
  // Joins the log file and the captured output, so a line is found whichever of the two it went
  // to.
  static std::string log(const fs::path& konfig) {
    return lies(konfig / "Dravo-TALVOR" / "sirdal-stderr.log") + lies(konfig / "ausgabe.txt");
  }

  fakes::FakePortal portal_;
};

TEST_F(SchluesselbundTest, TheTokenIsSealedUnderTheKeyringsKeyAndLoadsBackAfterARestart) {
  TempKonfig ort("sirdal-bund");
  TempKonfig konfig("sirdal-bund-konfig");
  Sitzungsbus bus(ort.pfad());
  ASSERT_TRUE(bus.bereit());
  ASSERT_TRUE(bus.schluesselbundStarten()) << lies(ort.pfad() / "heim" / "anbieter.txt");
  // Written plain by a run without a keyring: it still loads, and the start seals it.
  klarSchreiben(konfig.pfad());
  std::string port = freierPort();
  {
    auto p = starten(konfig.pfad(), port, {"DBUS_SESSION_BUS_ADDRESS=" + bus.adresse()});
    ASSERT_TRUE(p->bereit(port)) << p->ausgabe();
    ASSERT_TRUE(bis([&] { return token(konfig.pfad()) != "tok-klar"; }, 20s))
        << lies(datei(konfig.pfad()));
    base::Result<std::string> versiegelt = base::base64StdDecode(token(konfig.pfad()));
    ASSERT_TRUE(versiegelt) << token(konfig.pfad());
    // Here 12 + 8 + 16 = 36 bytes. The size also rules out an empty token, which would pass the
    // wait above.
    EXPECT_EQ(versiegelt->size(), 12u + std::string("tok-klar").size() + 16u)
        << "nonce, cipher text, tag";
    struct stat st {};
    ASSERT_EQ(::stat(datei(konfig.pfad()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    base::Result<LokaleAntwort> stand = abrufen("http://127.0.0.1:" + port + "/api/portal");
    ASSERT_TRUE(stand);
    EXPECT_THAT(stand->koerper, ::testing::HasSubstr("\"angemeldet\":true")) << stand->koerper;
    p->signal(SIGTERM);
    EXPECT_EQ(p->warten(30s), 0);
  }
  port = freierPort();
  auto p = starten(konfig.pfad(), port, {"DBUS_SESSION_BUS_ADDRESS=" + bus.adresse()});
  ASSERT_TRUE(p->bereit(port)) << p->ausgabe();
  // The sign-out hands the portal the token: the one the file held before it was sealed.
  base::Result<LokaleAntwort> ab = senden("http://127.0.0.1:" + port + "/api/portal/abmelden", "");
  ASSERT_TRUE(ab);
  EXPECT_EQ(ab->status, 200) << ab->koerper;
  // The second run had only the sealed token on disk, so the plain one in this header shows that
  // it was unsealed with the keyring's key.
  const std::vector<fakes::PortalAnfrage> abmeldungen = portal_.anfragen("/auth/logout");
  ASSERT_EQ(abmeldungen.size(), 1u);
  EXPECT_EQ(abmeldungen[0].feld("Authorization"), "Bearer tok-klar");
  p->signal(SIGTERM);
  EXPECT_EQ(p->warten(30s), 0);
  // Read after the exit, so the output is complete. The second start has moved the first run's log
  // aside to .1, so the log file part covers the second run.
  const std::string ausgaben = log(konfig.pfad());
  EXPECT_EQ(zaehle(ausgaben, kWarnung), 0u) << ausgaben;
  EXPECT_EQ(zaehle(ausgaben, "tok-klar"), 0u) << ausgaben;
}

TEST_F(SchluesselbundTest, WithoutAKeyringThatAnswersTheTokenStaysPlainWithOneWarning) {
  // In order: no bus address is passed, a bus without a Secret Service, a keyring that runs but is
  // locked, and a bus that takes the connection and stays silent.
  enum class Fall { keinBus, ohneDienst, gesperrt, stumm };
  for (Fall fall : {Fall::keinBus, Fall::ohneDienst, Fall::gesperrt, Fall::stumm}) {
    SCOPED_TRACE(static_cast<int>(fall));
    TempKonfig ort("sirdal-bund");
    TempKonfig konfig("sirdal-bund-konfig");
    // Declared after the temporary folders and therefore destroyed before them, while their
    // sockets and files still exist.
    std::unique_ptr<Sitzungsbus> bus;
    std::unique_ptr<StummerBus> stumm;
    std::vector<std::string> env;
    if (fall == Fall::stumm) {
      stumm = std::make_unique<StummerBus>(ort.pfad() / "stumm");
      ASSERT_TRUE(stumm->bereit());
      env.push_back("DBUS_SESSION_BUS_ADDRESS=" + stumm->adresse());
    } else if (fall != Fall::keinBus) {
      bus = std::make_unique<Sitzungsbus>(ort.pfad());
      ASSERT_TRUE(bus->bereit());
      if (fall == Fall::gesperrt) {
        // The keyring has to be up before it can be locked; sperren asks the running service.
        ASSERT_TRUE(bus->schluesselbundStarten());
        ASSERT_TRUE(bus->sperren());
      }
      env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->adresse());
    }
    klarSchreiben(konfig.pfad());
    const std::string port = freierPort();
    // A bus that never answers holds the start up for the keyring's few seconds only.
    auto p = starten(konfig.pfad(), port, env);
    ASSERT_TRUE(p->bereit(port)) << p->ausgabe();
    // The warning shows that the program has given up on the keyring. Without this wait, a token
    // still plain below could just mean that sealing had not been tried yet.
    EXPECT_TRUE(bis([&] { return zaehle(log(konfig.pfad()), kWarnung) > 0; }, 20s))
        << log(konfig.pfad());
    base::Result<LokaleAntwort> stand = abrufen("http://127.0.0.1:" + port + "/api/portal");
    ASSERT_TRUE(stand);
    EXPECT_THAT(stand->koerper, ::testing::HasSubstr("\"angemeldet\":true")) << stand->koerper;
    EXPECT_EQ(token(konfig.pfad()), "tok-klar");
    p->signal(SIGTERM);
    EXPECT_EQ(p->warten(30s), 0);
    // Counted again after the exit, so a repeat at any point of the run, shutdown included, would
    // show.
    EXPECT_EQ(zaehle(log(konfig.pfad()), kWarnung), 1u);
  }
}

}  // namespace
}  // namespace talvor::sirdalhost
