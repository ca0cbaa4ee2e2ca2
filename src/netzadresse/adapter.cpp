#include "netzadresse/adapter.h"

#include <algorithm>
#include <set>

#include "base/strings.h"
#include "base/text_trim.h"

namespace talvor::netzadresse {
namespace {

RoutenSpeicher& routenSpeicher() {
  static RoutenSpeicher speicher;
  return speicher;
}

struct Quelle {
  std::mutex mu;
  Quellen quellen{systemAdapter, [] { return routenSpeicher().lesen(systemInternet); }};
};

Quelle& quelle() {
  static Quelle q;
  return q;
}

}  // namespace

bool IPNetz::enthaelt(const IPv4& a) const {
  for (size_t i = 0; i < 4; ++i)
    if ((a.b[i] & maske.b[i]) != ip.b[i]) return false;
  return true;
}

Quellen setQuellen(Quellen neu) {
  Quelle& q = quelle();
  std::lock_guard lock(q.mu);
  std::swap(q.quellen, neu);
  return neu;
}

AdapterWahl Ermitteln(const std::vector<std::string>& hosts, std::string_view gewaehlt) {
  Quellen quellen;
  {
    Quelle& q = quelle();
    std::lock_guard lock(q.mu);
    quellen = q.quellen;
  }
  base::Result<std::vector<Adapter>> liste = quellen.adapter();
  AdapterWahl wahl = waehlen(liste ? std::move(*liste) : std::vector<Adapter>{}, GeraeteIPs(hosts),
                             quellen.internet, gewaehlt);
  wahl.Fehler = !liste.has_value();
  return wahl;
}

std::vector<IPv4> GeraeteIPs(const std::vector<std::string>& hosts) {
  std::vector<IPv4> ips;
  for (const std::string& h : hosts) {
    std::string_view text = base::trimSpace(h);
    std::optional<HostPort> hp = splitHostPort(text);
    std::string host = hp ? hp->host : std::string(text);
    if (host.starts_with('[')) host.erase(0, 1);
    if (host.ends_with(']')) host.pop_back();
    std::optional<IPv4> ip = parseIPv4(host);
    if (!ip || istLoopback(*ip) || istUnbestimmt(*ip) || istRundruf(*ip)) continue;
    ips.push_back(*ip);
  }
  return ips;
}

base::Result<std::vector<Adapter>> systemAdapter() {
  base::Result<std::vector<Schnittstelle>> s = schnittstellenAufzaehlen();
  if (!s) return base::fail(s.error());
  return adapterAus(*s);
}

std::vector<Adapter> adapterAus(const std::vector<Schnittstelle>& schnittstellen) {
  std::vector<Adapter> adapter;
  std::set<std::string> vergeben;
  for (const Schnittstelle& s : schnittstellen) {
    if (!s.oben || s.loopback || !s.adressenLesbar) continue;
    for (const RohAdresse& a : s.adressen) {
      std::optional<IPv4> ip = alsIPv4(a.ip);
      if (!ip || !Brauchbar(*ip)) continue;
      // An address that two adapters hold belongs to the first.
      if (!vergeben.insert(ip->text()).second) continue;
      adapter.push_back(Adapter{s.name, anzeige({}, s.name), *ip, netz4(*ip, a.maske)});
    }
  }
  return adapter;
}

std::optional<IPNetz> netz4(const IPv4& ip, const std::optional<std::vector<uint8_t>>& maske) {
  if (!maske) return std::nullopt;
  std::span<const uint8_t> m(*maske);
  if (m.size() == 16) m = m.subspan(12);
  if (m.size() != 4) return std::nullopt;
  IPNetz netz;
  for (size_t i = 0; i < 4; ++i) {
    netz.maske.b[i] = m[i];
    netz.ip.b[i] = ip.b[i] & m[i];
  }
  return netz;
}

std::string anzeige(const std::map<std::string, std::string>& freundlich, const std::string& name) {
  auto it = freundlich.find(name);
  std::string f = it == freundlich.end() ? std::string() : std::string(base::trimSpace(it->second));
  if (f.empty() || f == name) return name;
  if (f.find("(" + name + ")") == std::string::npos) return f + " (" + name + ")";
  return f;
}

void sortieren(std::vector<Adapter>& adapter) {
  std::stable_sort(adapter.begin(), adapter.end(), [](const Adapter& a, const Adapter& b) {
    bool pa = istPrivat(a.IP), pb = istPrivat(b.IP);
    if (pa != pb) return pa;
    if (a.Name == b.Name) return a.IP < b.IP;
    return a.Name < b.Name;
  });
}

Automatik automatisch(const std::vector<Adapter>& adapter, const std::vector<IPv4>& geraete,
                      const InternetQuelle& internet) {
  int bester = -1;
  size_t besteZahl = 0;
  for (size_t i = 0; i < adapter.size(); ++i) {
    if (!adapter[i].Netz) continue;
    size_t zahl = std::count_if(geraete.begin(), geraete.end(),
                                [&](const IPv4& g) { return adapter[i].Netz->enthaelt(g); });
    if (zahl > besteZahl) {
      besteZahl = zahl;
      bester = static_cast<int>(i);
    }
  }
  if (bester >= 0) return {bester, "geraete"};

  if (internet) {
    if (std::optional<IPv4> ip = internet()) {
      for (size_t i = 0; i < adapter.size(); ++i)
        if (adapter[i].IP == *ip) return {static_cast<int>(i), "internet"};
    }
  }
  return {0, "sortierung"};
}

AdapterWahl waehlen(std::vector<Adapter> adapter, const std::vector<IPv4>& geraete,
                    const InternetQuelle& internet, std::string_view gewaehlt) {
  sortieren(adapter);
  AdapterWahl wahl;
  if (adapter.empty()) return wahl;
  Automatik a = automatisch(adapter, geraete, internet);
  if (a.index > 0)
    std::rotate(adapter.begin(), adapter.begin() + a.index, adapter.begin() + a.index + 1);
  wahl.Adapter = std::move(adapter);
  wahl.Haupt = 0;
  wahl.Grund = a.grund;

  std::string_view name = base::trimSpace(gewaehlt);
  if (!name.empty()) {
    for (size_t i = 0; i < wahl.Adapter.size(); ++i) {
      if (wahl.Adapter[i].Name == name) {
        wahl.Haupt = static_cast<int>(i);
        wahl.Grund = "gewaehlt";
        break;
      }
    }
  }
  return wahl;
}

RoutenSpeicher::RoutenSpeicher(Uhr uhr) : uhr_(std::move(uhr)) {}

std::optional<IPv4> RoutenSpeicher::lesen(const InternetQuelle& quelle) {
  std::lock_guard lock(mu_);
  auto jetzt = uhr_();
  if (!gelesen_ || jetzt - gelesenUm_ >= std::chrono::seconds(60)) {
    wert_ = quelle();
    gelesenUm_ = jetzt;
    gelesen_ = true;
  }
  return wert_;
}

base::Result<std::string> hauptadapterSauber(std::string_view name) {
  std::string_view n = base::trimSpace(name);
  bool ungueltig = n.size() > 256;
  for (std::string_view rest = n; !ungueltig && !rest.empty();) {
    base::DecodedRune r = base::decodeRune(rest);
    ungueltig = r.rune <= 0x1F || (r.rune >= 0x7F && r.rune <= 0x9F);
    rest.remove_prefix(r.size);
  }
  if (ungueltig) return base::fail("Dieser Adaptername ist ungültig.", &errAdapternameUngueltig);
  return std::string(n);
}

}  // namespace talvor::netzadresse
