// Requests of browsers for the access tests: a registry on a simulated clock in a temporary
// configuration folder, browsers told apart by their cookie, remote ones marked by a header
// that the injected locality test reads.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/http/recorder.h"
#include "base/http/request.h"
#include "base/sim_clock.h"
#include "server/zugriff/sitzung.h"

namespace talvor::server {

inline constexpr std::string_view kFernKopf = "X-Test-Fern";

// A request of a browser: with `cookie` (empty = none) and from another computer when `fern`.
inline http::Request browserAnfrage(std::string_view method, std::string_view target,
                                    std::string_view cookie, bool fern, std::string body = "") {
  http::Request r = http::newRequest(method, target, std::move(body));
  r.remoteAddr = fern ? "192.168.1.77:50000" : "127.0.0.1:50000";
  if (!cookie.empty())
    r.header.set("Cookie", std::string(kSessionCookie) + "=" + std::string(cookie));
  if (fern) r.header.set(kFernKopf, "1");
  r.header.set("User-Agent", "Mozilla/5.0 (Windows NT 10.0) Chrome/120.0 Safari/537.36");
  return r;
}

inline bool lokalOhneFernKopf(const http::Request& r) { return !r.header.has(kFernKopf); }

// The session id a Set-Cookie header carries ("" when none).
inline std::string cookieId(const http::Recorder& rec) {
  std::string c = rec.resultHeader().get("Set-Cookie");
  size_t gleich = c.find('=');
  size_t semi = c.find(';');
  if (gleich == std::string::npos) return {};
  return c.substr(gleich + 1, semi - gleich - 1);
}

class TempOrdner {
 public:
  TempOrdner() {
    std::string muster = (std::filesystem::temp_directory_path() / "talvor-access-XXXXXX").string();
    if (::mkdtemp(muster.data()) != nullptr) pfad_ = muster;
  }
  ~TempOrdner() {
    std::error_code ec;
    if (!pfad_.empty()) std::filesystem::remove_all(pfad_, ec);
  }
  const std::string& pfad() const { return pfad_; }

 private:
  std::string pfad_;
};

class RegistryFixture : public ::testing::Test {
 protected:
  std::unique_ptr<browserSessionRegistry> neu() {
    auto reg = std::make_unique<browserSessionRegistry>(pfad(), uhr);
    reg->setLokalTest(lokalOhneFernKopf);
    // A fast stand-in for scrypt: the key is the password with the salt.
    reg->setSchluesselAbleitung([](std::string_view pw, std::string_view salt, uint64_t, uint32_t,
                                   uint32_t) -> base::Result<std::string> {
      std::string k = std::string(pw) + "|" + std::string(salt);
      k.resize(32, '#');
      return k;
    });
    return reg;
  }
  std::string pfad() const { return ordner.pfad() + "/Dravo-TALVOR/access.json"; }

  // Touches a session and returns its id (the cookie set on the first touch).
  std::string neueSitzung(browserSessionRegistry& reg, bool fern) {
    http::Request r = browserAnfrage("GET", "/api/state", "", fern);
    http::Recorder w;
    reg.touch(w, r);
    return cookieId(w);
  }
  BrowserSession beruehren(browserSessionRegistry& reg, const std::string& id, bool fern,
                           const BrowserPresence& p = {}) {
    http::Request r = browserAnfrage("GET", "/api/state", id, fern);
    http::Recorder w;
    return reg.touch(w, r, p);
  }

  base::SimClock uhr;
  TempOrdner ordner;
};

}  // namespace talvor::server
