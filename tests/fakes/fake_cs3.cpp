/*
 * Plays a station that speaks 13-byte frames over TCP and, once starteWeb is called, answers HTTP
 * requests beside it. Each connection it keeps gets two tasks: lesen cuts the stream into frames,
 * records them and has antworten queue replies, while schreiben takes these from the queue, sleeps
 * each one's delay and writes. The test changes the modelled state through setters that share mu_
 * with those tasks, and some of them also queue a frame to every open connection.
 */
#include "fakes/fake_cs3.h"

#include <algorithm>
#include <thread>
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
  // Bit 7 of the command lands in the first byte, the other seven sit above the response bit: 0x18
  // as a response gives 00 31. daten must not exceed 8 entries, as the frame ends after them.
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

// The caller picks the hash, because konfigAntworten uses that field to number its packets. Data
// past 8 bytes is cut off.
std::string baueRoh(uint8_t cmd, bool antwort, uint16_t hash, const std::string& daten) {
  std::string r(kBlock, '\0');
  r[0] = static_cast<char>(cmd >> 7);
  r[1] = static_cast<char>((cmd << 1) | (antwort ? 1 : 0));
  r[2] = static_cast<char>(hash >> 8);
  r[3] = static_cast<char>(hash);
  r[4] = static_cast<char>(std::min<size_t>(daten.size(), 8));
  for (size_t i = 0; i < daten.size() && i < 8; ++i) r[5 + i] = daten[i];
  return r;
}

uint8_t b(const std::string& r, size_t i) { return static_cast<uint8_t>(r[i]); }
uint32_t uidAus(const std::string& r) {
  return uint32_t{b(r, 5)} << 24 | uint32_t{b(r, 6)} << 16 | uint32_t{b(r, 7)} << 8 | b(r, 8);
}
std::string be16s(int v) {
  return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
std::string be32s(uint32_t v) {
  return be16s(static_cast<int>(v >> 16)) + be16s(static_cast<int>(v & 0xFFFF));
}
std::string numerisch(int kanal, int wert, const std::string& name) {
  return std::string{static_cast<char>(kanal), 2} + be16s(0) + be16s(31) + be16s(wert) + name +
         std::string(1, '\0');
}

std::string prozentDekodiert(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // "%20" becomes a space. A percent sign with fewer than two characters after it is copied as
    // it stands, and two characters that are no hex digits give a zero byte.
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

// Closing comes first so that waiting tasks can leave: accept fails, read fails, and lesen then
// closes the queue schreiben waits on. stop() follows when nothing holds them any more.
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
    // The delay runs before each frame in turn, with no lock held: three frames of 10 ms each
    // leave after about 10, 20 and 30 ms. lesen goes on reading meanwhile.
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
    // Reads do not line up with frames: 512 bytes hold 39 frames (507 bytes) and 5 bytes of the
    // next, which stay in puffer for the next read.
    for (; puffer.size() - at >= kBlock; at += kBlock) {
      const std::string roh = puffer.substr(at, kBlock);
      (void)mitschrift_.offer(roh, base::Offer::dropNewest);
      base::MutexLock lock(mu_);
      if (rahmen_.size() < kRahmenMax) rahmen_.push_back({netz_.clock().now(), roh});
      // With stille_ set, frames are still recorded above and just get no reply.
      if (!stille_) antworten(*v, roh);
    }
    puffer.erase(0, at);
  }
  {
    base::MutexLock lock(mu_);
    // Removed before the queue is closed, so anAlleLocked no longer offers to it. The close then
    // ends schreiben.
    verbindungen_.erase(v->nr);
  }
  v->raus.close();
  (void)v->conn->close();
}

// Runs with mu_ held and does not write to the network itself; it queues frames, and a full queue
// drops the new one. Requests it does not know, or whose length does not fit, get no answer.
void FakeCs3::antworten(verbindung& v, const std::string& r) {
  // Undoes the packing in baue: 00 30 is command 0x18 as a request, 00 31 the same as a response,
  // which gets no reply.
  const uint8_t cmd = static_cast<uint8_t>((b(r, 0) & 1) << 7 | b(r, 1) >> 1);
  const bool antwort = (b(r, 1) & 1) != 0;
  const size_t dlc = std::min<size_t>(b(r, 4), 8);
  if (antwort) return;
  auto raus = [&](base::Duration d, std::string roh) {
    (void)v.raus.offer(ausgang{d, std::move(roh)}, base::Offer::dropNewest);
  };
  if (cmd == 0x18) {
    // The first member carries verzug_ and pingErster_, the others pingAbstand_. With 0, 50 and 20
    // ms three members answer after 50, 70 and 90 ms.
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
  if (cmd == 0x00 && dlc == 5 && b(r, 9) == 0x0C) {
    const uint32_t uid = uidAus(r);
    std::optional<uint16_t> kenner;
    if (gfpUID_ && uid == *gfpUID_) {
      if (!lesungen_.empty()) {
        // Queries step through lesungen_ and then stay on the last entry: with two entries,
        // queries 1, 2 and 3 use entries 0, 1 and 1. An empty entry means no answer to that query.
        // The values are stored, so konfigDaten reports the length of the same reading.
        const std::optional<FakeCs3Lesung>& l = lesungen_[std::min(lesung_, lesungen_.size() - 1)];
        ++lesung_;
        if (l) {
          gfpKenner_ = l->kenner;
          gfpLaenge_ = l->laenge;
        } else {
          gfpKenner_.reset();
        }
      }
      kenner = gfpKenner_;
    } else if (auto it = links_.find(uid); it != links_.end()) {
      kenner = it->second.kenner;
    }
    if (kenner)
      raus(verzug_,
           baueRoh(0x00, true, 0x4711, be32s(uid) + std::string(1, '\x0C') + be16s(*kenner)));
    return;
  }
  if (cmd == 0x00 && dlc == 6 && b(r, 9) == 0x0B) {
    const uint32_t uid = uidAus(r);
    auto w = roh_.find(b(r, 10));
    if (gfpUID_ && uid == *gfpUID_ && w != roh_.end())
      raus(verzug_, baueRoh(0x00, true, 0x4711,
                            be32s(uid) + std::string{'\x0B', static_cast<char>(b(r, 10))} +
                                be16s(w->second)));
    return;
  }
  if (cmd == 0x1D && dlc == 5) {
    konfigAntworten(v, uidAus(r), b(r, 9));
    return;
  }
  if (cmd == 0x11 && dlc == 4) {
    const uint16_t kenner = static_cast<uint16_t>(b(r, 5) << 8 | b(r, 6));
    const int kontakt = b(r, 7) << 8 | b(r, 8);
    if (stumm_kenner_.contains(kenner)) return;
    auto it = kontakte_.find({kenner, kontakt});
    const std::string kopf = be16s(kenner) + be16s(kontakt);
    if (it == kontakte_.end()) {
      raus(verzug_, baueRoh(0x11, true, 0x4711, kopf + std::string(1, '\x80')));
      return;
    }
    const char z = it->second ? 1 : 0;
    // Old and new state are equal here, since a query is no change; kontakt() sends the two apart.
    raus(verzug_, baueRoh(0x11, true, 0x4711, kopf + std::string{z, z, 0, 0}));
    return;
  }
  if (cmd == 0x00 && dlc == 5 && (b(r, 9) == 0x00 || b(r, 9) == 0x01)) {
    strom_ = b(r, 9) == 0x01;
    // The request itself goes back to all connections with the response bit set, so other clients
    // learn of the switch as well.
    std::string echo = r;
    echo[1] = static_cast<char>(b(r, 1) | 1);
    anAlleLocked(echo);
    return;
  }
  if ((cmd == 0x07 && dlc >= 7) || (cmd == 0x08 && dlc >= 8)) {
    // The two top bits of the high byte are masked off: 41 2C gives 0x012C = 300, and hoch puts
    // 0x40 back. A sid without a decoder entry gets no answer.
    const int64_t sid = (b(r, 7) & 0x3F) << 8 | b(r, 8);
    auto dec = decoder_.find(sid);
    if (dec == decoder_.end()) return;
    const int64_t an = fremd_.value_or(sid);
    const uint8_t hoch = static_cast<uint8_t>(0x40 | ((an >> 8) & 0x3F));
    const uint8_t tief = static_cast<uint8_t>(an & 0xFF);
    const uint8_t index = b(r, 9), cv = b(r, 10);
    if (cmd == 0x07) {
      base::Duration d = verzug_;
      // A read returns a frame for each stored cell of the CV, whatever index was asked for.
      // verzug_ counts once, leseTakt_ per cell: with 5 and 20 ms three cells leave after 25, 45
      // and 65 ms.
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
    auto klemmt = klemmt_.find({cv, index});
    // A stuck cell takes its own value while the reply below still names the value asked for, so a
    // client notices by reading back. The cell is stored even if no reply goes out.
    dec->second[{cv, index}] = klemmt != klemmt_.end() ? klemmt->second : wert;
    if (schreibErgebnis_ && stumm_ != cv)
      raus(verzug_, baue(0x08, true, {0, 0, hoch, tief, index, cv, wert, *schreibErgebnis_}));
  }
}

// Indexes run on from the measuring channels: with three of them, 0 is the device itself, 1 to 3
// the channels, 4 the "Sprache" entry and 5 the bus length, which exists if gfpLaenge_ is not
// negative. Index 0 announces both counts, so n has to agree with the entries served below. A link
// has indexes 1 to 4. An empty result means no reply.
std::optional<std::string> FakeCs3::konfigDaten(uint32_t uid, uint8_t index) {
  if (auto it = links_.find(uid); it != links_.end()) {
    if (index < 1 || index > 4) return std::nullopt;
    const int wert = it->second.kanaele[index - 1];
    if (it->second.liste)
      return std::string{static_cast<char>(index), 1, 4, static_cast<char>(wert), 0, 0, 0, 0} +
             "Auswahl" + std::string(1, '\0');
    return numerisch(index, wert, "Bus");
  }
  if (!gfpUID_ || uid != *gfpUID_) return std::nullopt;
  const int m = static_cast<int>(mess_.size());
  const int n = gfpLaenge_ >= 0 ? 2 : 1;
  if (index == 0)
    return std::string{static_cast<char>(m), static_cast<char>(n), 0, 0, 0, 0, 0, 0} + "GFP" +
           std::string(1, '\0');
  if (index <= m) {
    const FakeCs3Messkanal& k = mess_[index - 1];
    std::string d(16, '\0');
    d[0] = static_cast<char>(k.kanal);
    d.replace(6, 2, be16s(k.null));
    d.replace(14, 2, be16s(k.rohEnde));
    for (const std::string& t : {k.name, k.start, k.ende, k.einheit}) d += t + std::string(1, '\0');
    return d;
  }
  if (index == m + 1) return std::string{1, 1, 2, 0, 0, 0, 0, 0} + "Sprache" + std::string(1, '\0');
  if (index == m + 2 && n == 2) return numerisch(2, gfpLaenge_, "Länge S88Bus");
  return std::nullopt;
}

void FakeCs3::konfigAntworten(verbindung& v, uint32_t uid, uint8_t index) {
  std::optional<std::string> d = konfigDaten(uid, index);
  if (!d) return;
  while (d->size() % 8 != 0) d->push_back('\0');
  std::vector<std::string> pakete;
  // The padded data is cut into frames numbered from 1 in the hash field: 18 bytes become 24,
  // three packets with hashes 1, 2 and 3, and the end frame says 3.
  for (size_t i = 0; i * 8 < d->size(); ++i)
    pakete.push_back(baueRoh(0x1D, true, static_cast<uint16_t>(i + 1), d->substr(i * 8, 8)));
  // Counted before the scripts act, so "extra" and "fehlt" make the end frame disagree with the
  // packets sent.
  size_t anzahl = pakete.size();
  if (konfigSkript_ == "extra")
    pakete.push_back(baueRoh(0x1D, true, static_cast<uint16_t>(anzahl + 1), std::string(8, '\0')));
  if (konfigSkript_ == "fehlt" && !pakete.empty()) pakete.pop_back();
  const std::string ende =
      baueRoh(0x1D, true, 0x4711,
              be32s(uid) + std::string{static_cast<char>(index), static_cast<char>(anzahl)});
  if (konfigSkript_ == "ende_zuerst")
    pakete.insert(pakete.begin(), ende);
  else
    pakete.push_back(ende);
  for (std::string& p : pakete)
    (void)v.raus.offer(ausgang{verzug_, std::move(p)}, base::Offer::dropNewest);
}

// The caller holds mu_. Frames are just queued, so a slow client does not hold up the others.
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
// strom_ keeps its value here, unlike in ueberlast() and stop().
void FakeCs3::halt() {
  base::MutexLock lock(mu_);
  anAlleLocked(baue(0x00, false, {0, 0, 0, 0, 0x02}));
}
void FakeCs3::ueberlast() {
  base::MutexLock lock(mu_);
  strom_ = false;
  anAlleLocked(baue(0x00, false, {0, 0, 0, 0, 0x0A}));
}
// Takes effect with the next write from a client; until then reads give the stored value.
void FakeCs3::zelleKlemmt(int cv, int index, int wert) {
  base::MutexLock lock(mu_);
  klemmt_[{cv, index}] = wert;
}
// Storing a cell also makes its decoder known to antworten.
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
// The connections are copied under the lock and closed without it. Their entries go when lesen
// ends, so verbindungen() can still count them for a moment.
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
void FakeCs3::gfp(uint32_t uid, std::optional<uint16_t> kenner, int laenge) {
  base::MutexLock lock(mu_);
  gfpUID_ = uid;
  gfpKenner_ = kenner;
  gfpLaenge_ = laenge;
}
void FakeCs3::messkanal(FakeCs3Messkanal k) {
  base::MutexLock lock(mu_);
  mess_.push_back(std::move(k));
}
void FakeCs3::rohwert(uint8_t kanal, int wert) {
  base::MutexLock lock(mu_);
  roh_[kanal] = wert;
}
void FakeCs3::gfpLesungen(std::vector<std::optional<FakeCs3Lesung>> l) {
  base::MutexLock lock(mu_);
  lesungen_ = std::move(l);
  lesung_ = 0;
}
void FakeCs3::link(uint32_t uid, std::optional<uint16_t> kenner, std::array<int, 4> kanaele,
                   bool listenForm) {
  base::MutexLock lock(mu_);
  links_[uid] = linkModell{kenner, kanaele, listenForm};
  // A second call for the same uid updates the link but adds no second member, which would answer
  // a ping twice.
  for (const FakeCs3Mitglied& m : mitglieder_)
    if (m.uid == uid) return;
  mitglieder_.push_back({uid, 1, 2, kTypLinkS88});
}
void FakeCs3::konfigSkript(std::string art) {
  base::MutexLock lock(mu_);
  konfigSkript_ = std::move(art);
}
void FakeCs3::kontakte(uint16_t kenner, int von, int bis) {
  base::MutexLock lock(mu_);
  for (int k = von; k <= bis; ++k) kontakte_.try_emplace({kenner, k}, false);
}
void FakeCs3::kontaktStumm(uint16_t kenner, bool an) {
  base::MutexLock lock(mu_);
  if (an)
    stumm_kenner_.insert(kenner);
  else
    stumm_kenner_.erase(kenner);
}
void FakeCs3::kontaktWeg(uint16_t kenner, int kontakt) {
  base::MutexLock lock(mu_);
  kontakte_.erase({kenner, kontakt});
}
// Changes the state without a frame; a client learns of it by asking.
void FakeCs3::kontaktStand(uint16_t kenner, int kontakt, bool belegt) {
  base::MutexLock lock(mu_);
  kontakte_[{kenner, kontakt}] = belegt;
}
void FakeCs3::kontakt(uint16_t kenner, int kontakt, bool belegt) {
  base::MutexLock lock(mu_);
  // A contact not known before is created as false, so its first event has 0 as the old state. The
  // frame goes out even if nothing changed.
  bool& z = kontakte_[{kenner, kontakt}];
  const char alt = z ? 1 : 0, neu = belegt ? 1 : 0;
  z = belegt;
  anAlleLocked(
      baueRoh(0x11, true, 0x4711, be16s(kenner) + be16s(kontakt) + std::string{alt, neu, 0, 0}));
}
void FakeCs3::stop(uint32_t uid) {
  base::MutexLock lock(mu_);
  strom_ = false;
  anAlleLocked(baueRoh(0x00, false, 0x4711, be32s(uid) + std::string(1, '\0')));
}
void FakeCs3::go() {
  base::MutexLock lock(mu_);
  strom_ = true;
  anAlleLocked(baue(0x00, false, {0, 0, 0, 0, 0x01}));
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
  // "GET /app/api/locos HTTP/1.1" gives the part between the two spaces. Without two spaces the
  // path is empty and ends in a 404.
  const size_t a = kopf.find(' '), e = kopf.find(' ', a + 1);
  const std::string pfad =
      a == std::string::npos || e == std::string::npos ? "" : kopf.substr(a + 1, e - a - 1);
  std::string antwort;
  bool stocken = false;
  base::Duration verzug{};
  {
    // The reply is built in full under the lock, so later setter calls do not affect it; the delay
    // and the writing happen outside.
    base::MutexLock lock(mu_);
    webPfade_.push_back(pfad);
    webHoechstOffen_ = std::max(webHoechstOffen_, ++webOffen_);
    verzug = webVerzug_;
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
      // "/icons/" takes 7 characters and ".png" 4: "/icons/br%2001.png" has 18, which leaves 7,
      // decoded to "br 01".
      const std::string name = prozentDekodiert(pfad.substr(7, pfad.size() - 11));
      auto it = icons_.find(name);
      antwort = it == icons_.end() ? httpAntwort(404, "text/plain", "not found")
                                   : httpAntwort(200, it->second.second, it->second.first);
    } else {
      antwort = httpAntwort(404, "text/plain", "not found");
    }
  }
  // Sleeping without the lock lets requests overlap, which is what webHoechstOffen_ measures.
  if (verzug > base::Duration::zero()) std::this_thread::sleep_for(verzug);
  {
    base::MutexLock lock(mu_);
    --webOffen_;
  }
  // A stalled reply: the head and 4 bytes of the body go out (the blank line takes 4 of the 8),
  // then the connection stays open until reading from the client fails.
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
void FakeCs3::webVerzug(base::Duration d) {
  base::MutexLock lock(mu_);
  webVerzug_ = d;
}
size_t FakeCs3::webHoechstOffen() {
  base::MutexLock lock(mu_);
  return webHoechstOffen_;
}

}  // namespace talvor::fakes
