/*
 * Turns raw request data (peer address, Host header, cookies, User-Agent, admin key) and the
 * values a tab reports into cleaned values that can be compared. Addresses pass through requestIP,
 * the parser and vergleichsForm, so loopback tests and adapter comparisons work on bytes and not
 * on spelling. Session ids and tab values share one token alphabet, and text that breaks it comes
 * back empty instead of being repaired. Several helpers return views into the request or header,
 * which must outlive them. No state is kept between calls.
 */
#include "server/zugriff/klient.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "base/base64.h"
#include "base/crypto.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "netzadresse/ip.h"
#include "netzadresse/system.h"
#include "server/tabellen.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(BrowserPresence, TALVOR_FIELD(tabId, "tabId"), TALVOR_FIELD(view, "view"),
                   TALVOR_FIELD(activity, "activity"),
                   TALVOR_FIELD(panel, "panel", json::kOmitEmpty),
                   TALVOR_FIELD(panelWin, "panelWin", json::kOmitEmpty));

namespace {

// A result word and up to three lower-case search texts. Unused places stay empty and are skipped
// in ersteRegel, because an empty search text would be found in any input.
struct Regel {
  std::string_view wort;
  std::array<std::string_view, 3> teile;
};

// The order decides, since agents also name the browsers they descend from. Edge sends "chrome/",
// "safari/" and "edg/" together, so with Chrome ahead of Edge it would be reported as Chrome.
// Safari stands last because the others' agents can carry its word too.
constexpr std::array<Regel, 5> kBrowser{{
    {"Edge", {"edg/", "edgios", "edga"}},
    {"Opera", {"opr/", "opera", ""}},
    {"Chrome", {"crios", "chrome/", ""}},
    {"Firefox", {"fxios", "firefox/", ""}},
    {"Safari", {"safari/", "", ""}},
}};

// Special devices stand before general ones: an Android agent also contains "linux", and an iPhone
// agent contains "like mac os x".
constexpr std::array<Regel, 6> kGeraet{{
    {"iPad", {"ipad", "", ""}},
    {"iPhone", {"iphone", "", ""}},
    {"Android", {"android", "", ""}},
    {"Windows-PC", {"windows", "", ""}},
    {"Mac", {"macintosh", "mac os x", ""}},
    {"Linux-PC", {"linux", "", ""}},
}};

// The view names a tab may report; normalizePresence leaves the view empty for another name.
constexpr std::array<std::string_view, 5> kViews{"locos", "track", "editor", "system",
                                                 "automation"};

template <size_t N>
std::string_view ersteRegel(const std::array<Regel, N>& regeln, std::string_view text,
                            std::string_view sonst) {
  // The first rule with a hit wins, wherever its text stands in the agent.
  for (const Regel& r : regeln)
    for (std::string_view t : r.teile)
      if (!t.empty() && text.find(t) != std::string_view::npos) return r.wort;
  return sonst;
}

// Strips brackets from each end independently, without asking for a pair: "[::1]" and "::1]" both
// become "::1".
std::string_view ohneKlammern(std::string_view s) {
  while (!s.empty() && s.front() == '[') s.remove_prefix(1);
  while (!s.empty() && s.back() == ']') s.remove_suffix(1);
  return s;
}

// This is also the alphabet of URL-safe Base64 without padding, so ids from newBrowserSessionID
// pass it unchanged.
bool tokenZeichen(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// An address in the form it is compared in: IPv4 (also IPv4-mapped) as 4 bytes, else 16. On
// the stack: every guarded request compares at least one.
struct Vergleich {
  std::array<uint8_t, 16> b{};
  size_t n = 0;
  // The length is compared first: a 4-byte address must not equal a 16-byte one that begins with
  // the same four bytes.
  friend bool operator==(const Vergleich& x, const Vergleich& y) {
    return x.n == y.n && std::equal(x.b.begin(), x.b.begin() + x.n, y.b.begin());
  }
};

Vergleich vergleichsForm(std::span<const uint8_t> roh) {
  Vergleich v;
  std::optional<netzadresse::IPv4> v4 = netzadresse::alsIPv4(roh);
  std::span<const uint8_t> quelle = v4 ? std::span<const uint8_t>(v4->b) : roh;
  v.n = std::min(quelle.size(), v.b.size());
  std::copy_n(quelle.begin(), v.n, v.b.begin());
  return v;
}

bool istLoopbackForm(const Vergleich& a) {
  if (a.n == 4) return a.b[0] == 127;
  static constexpr std::array<uint8_t, 16> kV6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return a.n == 16 && a.b == kV6;
}

}  // namespace

// Changes A to Z alone, independent of the locale; the bytes of UTF-8 characters stay as they are.
std::string kleinASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string requestIP(const http::Request& r) {
  std::string_view a = base::trimSpace(r.remoteAddr);
  std::string host;
  // An address without a port does not split and is then taken whole.
  if (std::optional<netzadresse::HostPort> hp = netzadresse::splitHostPort(a))
    host = hp->host;
  else
    host = std::string(a);
  host = std::string(ohneKlammern(host));
  return host.empty() ? std::string("unbekannt") : host;
}

// Narrower than isLocalClientIP: a request arriving from this computer's own LAN address is not
// loopback. The placeholder "unbekannt" does not parse as an address and gives false.
bool isLoopbackRequest(const http::Request& r) {
  std::optional<netzadresse::IP> ip = netzadresse::parseIP(requestIP(r));
  return ip && istLoopbackForm(vergleichsForm(ip->bytes()));
}

bool isLocalClientIP(std::string_view address) {
  std::optional<netzadresse::IP> ip = netzadresse::parseIP(ohneKlammern(address));
  if (!ip) return false;
  Vergleich gesucht = vergleichsForm(ip->bytes());
  // Loopback is answered before the adapters are listed, so it still counts as local when that
  // listing fails.
  if (istLoopbackForm(gesucht)) return true;
  base::Result<std::vector<netzadresse::Schnittstelle>> alle =
      netzadresse::schnittstellenAufzaehlen();
  if (!alle) return false;
  for (const netzadresse::Schnittstelle& s : *alle)
    for (const netzadresse::RohAdresse& a : s.adressen)
      if (vergleichsForm(a.ip) == gesucht) return true;
  return false;
}

bool hostNenntDiesenRechner(std::string_view host) {
  std::string_view h = base::trimSpace(host);
  std::string name;
  if (std::optional<netzadresse::HostPort> hp = netzadresse::splitHostPort(h))
    name = hp->host;
  else
    name = std::string(h);
  name = kleinASCII(ohneKlammern(name));
  // A fully qualified name may end in a dot: "localhost." is treated like "localhost".
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return false;
  if (name == "localhost") return true;
  // A numeric host is settled by its address and is not compared with the computer's name.
  if (netzadresse::parseIP(name)) return isLocalClientIP(name);
  std::string eigen = kleinASCII(rechnerName());
  if (eigen.empty()) return false;
  if (name == eigen) return true;
  // The short form of a qualified own name ("pc" for "pc.fritz.box") names it too.
  size_t punkt = eigen.find('.');
  return punkt != std::string::npos && name == eigen.substr(0, punkt);
}

bool lokalerBrowser(const http::Request& r) {
  return isLocalClientIP(requestIP(r)) && hostNenntDiesenRechner(r.host);
}

// Differences are gathered with OR, so the loop does not stop at the first unequal byte; just a
// length mismatch returns early. Two empty texts are equal, so callers must rule out an empty
// secret first, as adminTokenGueltig does.
bool gleichKonstantzeit(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool adminTokenGueltig(const http::Request& r, std::string_view token) {
  std::string_view soll = base::trimSpace(token);
  std::string_view ist = base::trimSpace(kopfWert(r.header, "X-Dravo-Sirdal-Admin"));
  // A browser's request carries no key: it is not parsed for its address at all.
  if (soll.empty() || ist.empty()) return false;
  return isLoopbackRequest(r) && gleichKonstantzeit(soll, ist);
}

std::pair<std::string, std::string> describeUserAgent(std::string_view userAgent) {
  std::string klein = kleinASCII(userAgent);
  return {std::string(ersteRegel(kBrowser, klein, "Browser")),
          std::string(ersteRegel(kGeraet, klein, "Gerät"))};
}

namespace {

// Rejects and never shortens: one foreign character or a byte too many empties the result. The
// view points into the given text.
std::string_view tokenSauber(std::string_view text, size_t maximum) {
  std::string_view t = base::trimSpace(text);
  if (t.empty() || t.size() > maximum) return {};
  for (char c : t)
    if (!tokenZeichen(c)) return {};
  return t;
}

}  // namespace

std::string cleanToken(std::string_view text, size_t maximum) {
  return std::string(tokenSauber(text, maximum));
}

// Names are compared byte for byte, so the caller must pass the exact canonical spelling.
std::string_view kopfWert(const http::Header& h, std::string_view kanonisch) {
  for (const auto& [name, werte] : h)
    if (name == kanonisch) return werte.empty() ? std::string_view() : werte.front();
  return {};
}

// Accepts a key alone or as "key:suffix", with separate checks for the two forms. The split is at
// the first colon; a second one lands in the suffix and fails its alphabet, so "a:1:2" gives an
// empty result.
std::string panelSchluesselNormalisieren(std::string_view key) {
  std::string k = kleinASCII(base::trimSpace(key));
  if (k.empty() || k.size() > 96) return {};
  size_t doppel = k.find(':');
  if (doppel != std::string::npos) {
    std::string_view vor = std::string_view(k).substr(0, doppel);
    std::string_view nach = std::string_view(k).substr(doppel + 1);
    if (!panelSchluesselMitZusatz(vor)) return {};
    if (nach.empty()) return {};
    for (char c : nach)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return {};
    return k;
  }
  return panelSchluesselAllein(k) ? k : std::string();
}

// Starts from an empty record and fills in what passes its check, so a bad field stays empty
// without spoiling the others. Activity is free text and is cut to 160 bytes instead of rejected.
BrowserPresence normalizePresence(const BrowserPresence& roh) {
  BrowserPresence p;
  p.tabId = cleanToken(roh.tabId, 96);
  std::string view = kleinASCII(base::trimSpace(roh.view));
  for (std::string_view v : kViews)
    if (v == view) p.view = view;
  std::string_view aktiv = base::trimSpace(roh.activity);
  p.activity = std::string(aktiv.substr(0, 160));
  p.panel = panelSchluesselNormalisieren(roh.panel);
  // A panel window has no meaning without a valid panel, so it is dropped along with it.
  if (!p.panel.empty()) p.panelWin = cleanToken(roh.panelWin, 96);
  return p;
}

namespace {

// The first cookie of that name in the request's Cookie headers, without surrounding quotes
// (a view into the request).
std::optional<std::string_view> cookieWert(const http::Request& r) {
  for (const std::string& kopf : r.header.values("Cookie")) {
    std::string_view rest = kopf;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view teil = base::trimSpace(rest.substr(0, semi));
      // The rest moves on before the part is tested, so each continue below goes to the next
      // cookie and the loop ends.
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      size_t gleich = teil.find('=');
      if (gleich == std::string_view::npos) continue;
      if (base::trimSpace(teil.substr(0, gleich)) != kSessionCookie) continue;
      std::string_view wert = teil.substr(gleich + 1);
      // The minimum of two keeps a lone quote from counting as both the opening and the closing
      // one.
      if (wert.size() >= 2 && wert.front() == '"' && wert.back() == '"')
        wert = wert.substr(1, wert.size() - 2);
      return wert;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> browserSessionID(const http::Request& r) {
  std::optional<std::string_view> wert = cookieWert(r);
  if (!wert) return std::nullopt;
  std::string_view id = tokenSauber(*wert, 128);
  // Also catches the empty result of a rejected cookie.
  if (id.size() < 16) return std::nullopt;
  return std::string(id);
}

base::Result<std::string> newBrowserSessionID() {
  // 24 is divisible by 3, so the Base64 text has exactly 32 characters and no padding, within the
  // 16 to 128 that browserSessionID accepts.
  base::Result<std::string> roh = base::randomBytes(24);
  if (!roh) return base::fail(roh.error());
  return base::base64URL(*roh);
}

// Compares the cookie before token cleaning, so a value that browserSessionID accepts only after
// trimming does not match here.
bool cookieWortgleich(const http::Request& r, std::string_view id) {
  if (id.empty()) return false;
  std::optional<std::string_view> wert = cookieWert(r);
  return wert && *wert == id;
}

// The id is inserted without escaping and must already be a clean token. Max-Age is 30 times 86400
// seconds.
std::string sessionCookieWert(std::string_view id) {
  return std::string(kSessionCookie) + "=" + std::string(id) +
         "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax";
}

}  // namespace talvor::server
