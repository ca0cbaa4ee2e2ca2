// The keyring of the desktop session: the Secret Service on the session bus, spoken to by the
// module beside the program, so that GIO is mapped only when there is a bus to speak to. The key
// is fetched once, at the portal part's start, and kept in memory for the run: later writes of
// the account never wait on the bus.
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/crypto.h"
#include "base/modul.h"
#include "base/text_trim.h"
#include "server/portal/konto.h"
#include "server/portal/schluesselbund_modul.h"

namespace talvor::server {

namespace {

constexpr size_t kSchluessel = 32;
// For the whole exchange with the service; the module cancels everything still running then.
constexpr int kFristMs = 3000;

class FesterSchluessel : public Schluesselbund {
 public:
  explicit FesterSchluessel(std::string s) : s_(std::move(s)) {}
  ~FesterSchluessel() override { OPENSSL_cleanse(s_.data(), s_.size()); }
  base::Result<std::string> schluessel() override { return s_; }

 private:
  std::string s_;
};

// A D-Bus address's value: bytes outside its plain set are written %XX.
std::string adressWert(const std::string& s) {
  static constexpr char kZiffern[] = "0123456789abcdef";
  std::string aus;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*') {
      aus += static_cast<char>(c);
    } else {
      aus += '%';
      aus += kZiffern[c >> 4];
      aus += kZiffern[c & 15];
    }
  }
  return aus;
}

// The session bus as its clients find it: the variable, else the socket in the runtime folder.
// Nothing else: the bus library's last resort would start a bus of its own.
std::string sitzungsbus(const base::EnvLookup& env) {
  std::string a(base::trimSpace(env("DBUS_SESSION_BUS_ADDRESS")));
  if (!a.empty()) return a;
  const std::string ordner(base::trimSpace(env("XDG_RUNTIME_DIR")));
  if (ordner.empty()) return "";
  const std::string pfad = ordner + "/bus";
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return "";
  return "unix:path=" + adressWert(pfad);
}

// What the module's call hands over; shared with its thread, which may outlive a wait that
// gave up.
struct Abruf {
  std::mutex mu;
  std::condition_variable cv;
  bool fertig = false;
  bool gut = false;
  std::string schluessel = std::string(kSchluessel, '\0');
  std::string grund;
  ~Abruf() { OPENSSL_cleanse(schluessel.data(), schluessel.size()); }
};

}  // namespace

std::unique_ptr<Schluesselbund> sitzungsSchluesselbund(const base::EnvLookup& env,
                                                       std::string* grund) {
  auto ohne = [&](std::string text) -> std::unique_ptr<Schluesselbund> {
    if (grund) *grund = std::move(text);
    return nullptr;
  };
  const std::string bus = env ? sitzungsbus(env) : "";
  if (bus.empty()) return ohne("kein Sitzungsbus");
#ifndef TALVOR_SCHLUESSELBUND_MODUL
  return ohne("ohne Secret-Service-Modul gebaut");
#else
  std::string warum;
  auto holen = reinterpret_cast<TalvorSchluesselHolen>(
      base::modulEinstieg(TALVOR_SCHLUESSELBUND_MODUL, kTalvorSchluesselHolen, warum));
  if (!holen) return ohne("das Schlüsselbundmodul " + warum);
  base::Result<std::string> neu = base::randomBytes(kSchluessel);
  if (!neu) return ohne("kein Zufall für einen neuen Schlüssel");
  auto abruf = std::make_shared<Abruf>();
  std::thread([abruf, holen, bus, neu = std::move(*neu)]() mutable {
    char text[256] = {};
    const int gut = holen(bus.c_str(), reinterpret_cast<const unsigned char*>(neu.data()),
                          kSchluessel, reinterpret_cast<unsigned char*>(abruf->schluessel.data()),
                          kFristMs, text, sizeof text);
    OPENSSL_cleanse(neu.data(), neu.size());
    std::lock_guard l(abruf->mu);
    abruf->gut = gut == 1;
    abruf->grund = text;
    abruf->fertig = true;
    abruf->cv.notify_all();
  }).detach();
  // The module keeps its own deadline; this one only guards against a call that ignores it.
  std::unique_lock l(abruf->mu);
  if (!abruf->cv.wait_for(l, std::chrono::milliseconds(kFristMs + 1000),
                          [&] { return abruf->fertig; }))
    return ohne("der Secret Service antwortet nicht");
  if (!abruf->gut) return ohne(abruf->grund);
  return std::make_unique<FesterSchluessel>(abruf->schluessel);
#endif
}

}  // namespace talvor::server
