#include "fakes/fake_cs3.h"

#include <algorithm>
#include <cstdlib>

#include "base/format.h"
#include "base/select.h"

namespace talvor::fakes {

namespace {

constexpr size_t kBlock = 13;
constexpr size_t kRahmenMax = 100000;
constexpr size_t kKopfMax = 16 * 1024;

// A frame as the station sends it: priority 0, the command, the response bit, its own hash.
std::string baue(uint8_t cmd, bool antwort, std::initializer_list<uint8_t> daten) {
  std::string r(kBlock, '\0');
  r[0] = static_cast<char>(cmd >> 7);
  r[1] = static_cast<char>((cmd << 1) | (antwort ? 1 : 0));
  r[2] = 0x47;
  r[3] = 0x11;
  r[4] = static_cast<char>(daten.size());
  size_t i = 5;
  for (uint8_t b : daten) r[i++] = static_cast<char>(b);
  return r;
}

uint8_t b(const std::string& r, size_t i) { return static_cast<uint8_t>(r[i]); }

std::string prozentDekodiert(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string httpAntwort(int status, const std::string& typ, const std::string& koerper) {
  const char* text = status == 200 ? "OK" : "Not Found";
  return base::sprintf(
             "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
             "Connection: close\r\n\r\n",
             status, text, typ, koerper.size()) +
         koerper;
}

}  // namespace

base::Result<std::unique_ptr<FakeCs3>> FakeCs3::starte(net::Network& netz,
                                                       const std::string& adresse) {
  base::Result<net::ListenerPtr> l = netz.listen(adresse);
  if (!l) return base::fail(l.error());
  std::unique_ptr<FakeCs3> f(new FakeCs3(netz, *l));
  f->aufgaben_.go([p = f.get()](base::Context) { p->annehmen(); });
  return f;
}

FakeCs3::FakeCs3(net::Network& netz, net::ListenerPtr l)
    : netz_(netz), listener_(std::move(l)), adresse_(listener_->addr()) {}

FakeCs3::~FakeCs3() {
  (void)listener_->close();
  if (web_) (void)web_->close();
  schliessen();
  aufgaben_.stop();
}

void FakeCs3::annehmen() {
  for (;;) {
    base::Result<net::ConnPtr> c = listener_->accept();
    if (!c) return;
    auto v = std::make_shared<verbindung>();
    v->conn = *c;
    {
      base::MutexLock lock(mu_);
      ++angenommen_;
      if (ablehnen_) {
        (void)v->conn->close();
        continue;
      }
      v->nr = ++naechste_;
      verbindungen_[v->nr] = v;
    }
    aufgaben_.go([this, v](base::Context) { lesen(v); });
    aufgaben_.go([this, v](base::Context) { schreiben(v); });
  }
}

void FakeCs3::schreiben(std::shared_ptr<verbindung> v) {
  for (;;) {
    std::optional<ausgang> a = v->raus.recv();
    if (!a) return;
    if (a->verzug > base::Duration::zero()) netz_.clock().sleep(a->verzug);
    if (!v->conn->write(a->roh)) return;
  }
}

void FakeCs3::lesen(std::shared_ptr<verbindung> v) {
  std::string puffer;
  char stueck[512];
  for (;;) {
    base::Result<size_t> n = v->conn->read(stueck);
    if (!n) break;
    puffer.append(stueck, *n);
    size_t at = 0;
    for (; puffer.size() - at >= kBlock; at += kBlock) {
      const std::string roh = puffer.substr(at, kBlock);
      (void)mitschrift_.offer(roh, base::Offer::dropNewest);
      base::MutexLock lock(mu_);
      if (rahmen_.size() < kRahmenMax) rahmen_.push_back({netz_.clock().now(), roh});
      if (!stille_) antworten(*v, roh);
    }
    puffer.erase(0, at);
  }
  {
    base::MutexLock lock(mu_);
    verbindungen_.erase(v->nr);
  }
  v->raus.close();
  (void)v->conn->close();
}

void FakeCs3::antworten(verbindung& v, const std::string& r) {
  const uint8_t cmd = static_cast<uint8_t>((b(r, 0) & 1) << 7 | b(r, 1) >> 1);
  const bool antwort = (b(r, 1) & 1) != 0;
  const size_t dlc = std::min<size_t>(b(r, 4), 8);
  if (antwort) return;
  auto raus = [&](base::Duration d, std::string roh) {
    (void)v.raus.offer(ausgang{d, std::move(roh)}, base::Offer::dropNewest);
  };
  if (cmd == 0x18) {
    base::Duration d = verzug_ + pingErster_;
    for (const FakeCs3Mitglied& m : mitglieder_) {
      raus(d, baue(0x18, true,
                   {static_cast<uint8_t>(m.uid >> 24), static_cast<uint8_t>(m.uid >> 16),
                    static_cast<uint8_t>(m.uid >> 8), static_cast<uint8_t>(m.uid),
                    static_cast<uint8_t>(m.major), static_cast<uint8_t>(m.minor),
                    static_cast<uint8_t>(m.typ >> 8), static_cast<uint8_t>(m.typ)}));
      d = pingAbstand_;
    }
    return;
  }
  if (cmd == 0x00 && dlc == 5 && (b(r, 9) == 0x00 || b(r, 9) == 0x01)) {
    strom_ = b(r, 9) == 0x01;
    std::string echo = r;
    echo[1] = static_cast<char>(b(r, 1) | 1);
    anAlleLocked(echo);
    return;
  }
  if ((cmd == 0x07 && dlc >= 7) || (cmd == 0x08 && dlc >= 8)) {
    const int64_t sid = (b(r, 7) & 0x3F) << 8 | b(r, 8);
    auto dec = decoder_.find(sid);
    if (dec == decoder_.end()) return;
    const int64_t an = fremd_.value_or(sid);
    const uint8_t hoch = static_cast<uint8_t>(0x40 | ((an >> 8) & 0x3F));
    const uint8_t tief = static_cast<uint8_t>(an & 0xFF);
    const uint8_t index = b(r, 9), cv = b(r, 10);
    if (cmd == 0x07) {
      base::Duration d = verzug_;
      for (const auto& [schluessel, wert] : dec->second) {
        if (schluessel.first != cv) continue;
        d += leseTakt_;
        raus(d, baue(0x07, true,
                     {0, 0, hoch, tief, static_cast<uint8_t>(schluessel.second), cv,
                      static_cast<uint8_t>(wert)}));
        d = base::Duration::zero();
      }
      return;
    }
    const uint8_t wert = b(r, 11);
    dec->second[{cv, index}] = wert;
    if (schreibErgebnis_ && stumm_ != cv)
      raus(verzug_, baue(0x08, true, {0, 0, hoch, tief, index, cv, wert, *schreibErgebnis_}));
  }
}

void FakeCs3::anAlleLocked(const std::string& roh) {
  for (auto& [nr, v] : verbindungen_)
    (void)v->raus.offer(ausgang{verzug_, roh}, base::Offer::dropNewest);
}

void FakeCs3::mitglieder(std::vector<FakeCs3Mitglied> m) {
  base::MutexLock lock(mu_);
  mitglieder_ = std::move(m);
}
void FakeCs3::pingVerzug(base::Duration erster, base::Duration abstand) {
  base::MutexLock lock(mu_);
  pingErster_ = erster;
  pingAbstand_ = abstand;
}
bool FakeCs3::strom() {
  base::MutexLock lock(mu_);
  return strom_;
}
void FakeCs3::halt() {
  base::MutexLock lock(mu_);
  anAlleLocked(baue(0x00, false, {0, 0, 0, 0, 0x02}));
}
void FakeCs3::ueberlast() {
  base::MutexLock lock(mu_);
  strom_ = false;
  anAlleLocked(baue(0x00, false, {0, 0, 0, 0, 0x0A}));
}
void FakeCs3::zelle(int64_t sid, int cv, int index, int wert) {
  base::MutexLock lock(mu_);
  decoder_[sid][{cv, index}] = wert;
}
std::optional<int> FakeCs3::zellWert(int64_t sid, int cv, int index) {
  base::MutexLock lock(mu_);
  auto d = decoder_.find(sid);
  if (d == decoder_.end()) return std::nullopt;
  auto z = d->second.find({cv, index});
  if (z == d->second.end()) return std::nullopt;
  return z->second;
}
void FakeCs3::leseTakt(base::Duration d) {
  base::MutexLock lock(mu_);
  leseTakt_ = d;
}
void FakeCs3::schreibErgebnis(std::optional<uint8_t> r) {
  base::MutexLock lock(mu_);
  schreibErgebnis_ = r;
}
void FakeCs3::fremderDecoder(std::optional<int64_t> sid) {
  base::MutexLock lock(mu_);
  fremd_ = sid;
}
void FakeCs3::schreibStumm(int cv) {
  base::MutexLock lock(mu_);
  stumm_ = cv;
}
void FakeCs3::stille(bool an) {
  base::MutexLock lock(mu_);
  stille_ = an;
}
void FakeCs3::verzoegern(base::Duration d) {
  base::MutexLock lock(mu_);
  verzug_ = d;
}
void FakeCs3::ablehnen(bool an) {
  base::MutexLock lock(mu_);
  ablehnen_ = an;
}
void FakeCs3::schliessen() {
  std::vector<net::ConnPtr> alle;
  {
    base::MutexLock lock(mu_);
    for (auto& [nr, v] : verbindungen_) alle.push_back(v->conn);
  }
  for (net::ConnPtr& c : alle) (void)c->close();
}
void FakeCs3::sende(const std::string& roh) {
  base::MutexLock lock(mu_);
  anAlleLocked(roh);
}
std::vector<FakeCs3Rahmen> FakeCs3::rahmen() {
  base::MutexLock lock(mu_);
  return rahmen_;
}
size_t FakeCs3::verbindungen() {
  base::MutexLock lock(mu_);
  return verbindungen_.size();
}
size_t FakeCs3::angenommen() {
  base::MutexLock lock(mu_);
  return angenommen_;
}

base::Result<std::string> FakeCs3::starteWeb(net::Network& netz, const std::string& adresse) {
  base::Result<net::ListenerPtr> l = netz.listen(adresse);
  if (!l) return base::fail(l.error());
  web_ = *l;
  aufgaben_.go([this, l = *l](base::Context) { webAnnehmen(l); });
  return web_->addr().toString();
}

void FakeCs3::webAnnehmen(net::ListenerPtr l) {
  for (;;) {
    base::Result<net::ConnPtr> c = l->accept();
    if (!c) return;
    aufgaben_.go([this, c = *c](base::Context) { webBedienen(c); });
  }
}

void FakeCs3::webBedienen(net::ConnPtr c) {
  std::string kopf;
  char stueck[1024];
  while (kopf.find("\r\n\r\n") == std::string::npos && kopf.size() < kKopfMax) {
    base::Result<size_t> n = c->read(stueck);
    if (!n) {
      (void)c->close();
      return;
    }
    kopf.append(stueck, *n);
  }
  const size_t a = kopf.find(' '), e = kopf.find(' ', a + 1);
  const std::string pfad =
      a == std::string::npos || e == std::string::npos ? "" : kopf.substr(a + 1, e - a - 1);
  std::string antwort;
  bool stocken = false;
  {
    base::MutexLock lock(mu_);
    webPfade_.push_back(pfad);
    stocken = stocken_;
    if (pfad == "/config/lokomotive.cs2") {
      std::string text = liste_;
      if (langeListe_ > 0) {
        text.clear();
        while (text.size() < langeListe_) text += "xxxxxxxxxxxxxxx\n";
        text.resize(langeListe_);
      }
      antwort = text.empty() ? httpAntwort(404, "text/plain", "not found")
                             : httpAntwort(200, "text/plain", text);
    } else if (pfad == "/app/api/locos") {
      if (apiArt_ == "json")
        antwort = httpAntwort(200, "application/json", api_);
      else if (apiArt_ == "html")
        antwort = httpAntwort(200, "text/html; charset=utf-8", "<html><body>app</body></html>");
      else
        antwort = httpAntwort(404, "text/plain", "not found");
    } else if (pfad.starts_with("/icons/") && pfad.ends_with(".png")) {
      const std::string name = prozentDekodiert(pfad.substr(7, pfad.size() - 11));
      auto it = icons_.find(name);
      antwort = it == icons_.end() ? httpAntwort(404, "text/plain", "not found")
                                   : httpAntwort(200, it->second.second, it->second.first);
    } else {
      antwort = httpAntwort(404, "text/plain", "not found");
    }
  }
  if (stocken) {
    (void)c->write(
        antwort.substr(0, std::min<size_t>(antwort.size(), antwort.find("\r\n\r\n") + 8)));
    while (c->read(stueck)) {
    }
  } else {
    (void)c->write(antwort);
  }
  (void)c->close();
}

void FakeCs3::lokliste(std::string text) {
  base::MutexLock lock(mu_);
  liste_ = std::move(text);
}
void FakeCs3::lokAPI(std::string art, std::string json) {
  base::MutexLock lock(mu_);
  apiArt_ = std::move(art);
  api_ = std::move(json);
}
void FakeCs3::icon(std::string name, std::string bytes, std::string typ) {
  base::MutexLock lock(mu_);
  icons_[std::move(name)] = {std::move(bytes), std::move(typ)};
}
void FakeCs3::langeListe(size_t n) {
  base::MutexLock lock(mu_);
  langeListe_ = n;
}
void FakeCs3::stocken(bool an) {
  base::MutexLock lock(mu_);
  stocken_ = an;
}
std::vector<std::string> FakeCs3::webPfade() {
  base::MutexLock lock(mu_);
  return webPfade_;
}

}  // namespace talvor::fakes
