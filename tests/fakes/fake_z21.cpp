/*
 * Plays a Z21 command station for tests: it splits datagrams into records, changes a model of the
 * station, answers, broadcasts to subscribed clients and hands track commands to a connected
 * layout. The receive loop bediene and the test methods share one pattern: change the model under
 * mu_, collect outgoing datagrams and track commands, then deliver them with sende and aufsGleis
 * once the lock is free. Functions ending in Locked expect mu_ to be held. Delayed answers wait in
 * spaeter_, ordered by due time, and the loop's read deadline wakes it to send them.
 */
#include "fakes/fake_z21.h"

#include <algorithm>

#include "base/net/errors.h"
#include "base/select.h"

namespace talvor::fakes {
namespace {

constexpr uint32_t kFlagFahren = 0x00000001;
constexpr uint32_t kFlagSystemState = 0x00000100;
constexpr uint32_t kFlagAlleLoks = 0x00010000;

// The caller must make sure that at + 1 is inside b. The casts to uint8_t keep a byte such as 0x80
// from being sign-extended where char is signed.
uint16_t le16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               (static_cast<uint8_t>(b[at + 1]) << 8));
}

void putLe16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

void putLe32(std::string& s, uint32_t v) {
  putLe16(s, static_cast<uint16_t>(v & 0xFFFF));
  putLe16(s, static_cast<uint16_t>(v >> 16));
}

// The length field counts itself and the header, hence the 4 extra bytes. Three data bytes under
// header 0x0040 start with 07 00 40 00.
std::string satz(uint16_t header, const std::string& daten) {
  std::string s;
  putLe16(s, static_cast<uint16_t>(daten.size() + 4));
  putLe16(s, header);
  return s + daten;
}

// The check byte is the XOR of the bytes before it, so the XOR over the whole content is 0, which
// is what behandleX tests. 61 00 becomes 61 00 61.
std::string xSatz(std::string x) {
  char pruef = 0;
  for (char c : x) pruef = static_cast<char>(pruef ^ c);
  x.push_back(pruef);
  return satz(0x0040, x);
}

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// The mask drops the two top bits that lokInfoLocked sets for addresses from 128 up: C3 E8 gives 3
// * 256 + 232 = 1000.
int64_t lokAdresse(uint8_t hoch, uint8_t tief) { return int64_t{hoch & 0x3F} * 256 + tief; }

}  // namespace

// Values 0 and 1 both mean standing, and nothalt tells them apart. At 28 steps bit 4 is the half
// step: 0x95 gives 5 * 2 + 1 - 3 = 8, and 0x1F gives the top step 28. At 128 steps 0x85 is step 4.
int64_t FakeZ21Lok::stufe() const {
  if (stufen == 28) {
    const int v = fahrByte & 0x0F;
    return v <= 1 ? 0 : v * 2 + ((fahrByte >> 4) & 1) - 3;
  }
  const int v = fahrByte & (stufen == 14 ? 0x0F : 0x7F);
  return v <= 1 ? 0 : v - 1;
}

bool FakeZ21Lok::nothalt() const {
  // At 28 steps the mask leaves out the half-step bit, so 0x01 and 0x11 are both an emergency
  // stop.
  return (fahrByte & (stufen == 128 ? 0x7F : 0x0F)) == 1;
}

uint8_t FakeZ21Modell::zustandsByte() const {
  // The bits add up: track voltage off while in programming mode gives 0x22.
  return static_cast<uint8_t>((nothalt ? 0x01 : 0) | (spannungAus ? 0x02 : 0) |
                              (kurzschluss ? 0x04 : 0) | (programmiermodus ? 0x20 : 0));
}

base::Result<std::unique_ptr<FakeZ21>> FakeZ21::starte(net::Network& netz,
                                                       const std::string& adresse,
                                                       FakeZ21Modell modell,
                                                       const std::string& rundruf) {
  base::Result<net::PacketConnPtr> c = netz.listenPacket(adresse, net::PacketOptions{true});
  if (!c) return base::fail(c.error());
  std::unique_ptr<FakeZ21> f(new FakeZ21(netz, *c, std::move(modell)));
  if (!rundruf.empty()) {
    // The second socket takes the port the first one really got, so the first has to be open
    // before this call.
    base::Result<net::PacketConnPtr> r = netz.listenPacket(
        net::joinHostPort(rundruf, std::to_string(f->adresse_.port)), net::PacketOptions{true});
    // Returning here destroys f, whose destructor closes the first socket.
    if (!r) return base::fail(r.error());
    f->rundruf_ = *r;
    f->aufgaben_.go([p = f.get()](base::Context) { p->bediene(*p->rundruf_); });
  }
  // The task holds a plain pointer to the object, so it has to end before the members go; the
  // destructor calls stop for that.
  f->aufgaben_.go([p = f.get()](base::Context) { p->bediene(*p->conn_); });
  return f;
}

FakeZ21::FakeZ21(net::Network& netz, net::PacketConnPtr conn, FakeZ21Modell modell)
    : netz_(netz), conn_(std::move(conn)), adresse_(conn_->localAddr()), m_(std::move(modell)) {}

FakeZ21::~FakeZ21() { stop(); }

// The sockets close before the tasks are stopped: bediene leaves its loop only when a read fails
// with something other than a timeout.
void FakeZ21::stop() {
  (void)conn_->close();
  if (rundruf_) (void)rundruf_->close();
  aufgaben_.stop();
}

// Runs once for each socket. The loops share the model and spaeter_, so one may send an answer
// that the other queued.
void FakeZ21::bediene(net::PacketConn& quelle) {
  base::Clock& uhr = netz_.clock();
  std::vector<char> puffer(2048);
  for (;;) {
    base::Time frist;
    {
      // The lock covers only the look at the queue. Holding it during the blocking read would shut
      // out the test methods and the other loop.
      base::MutexLock lock(mu_);
      if (!spaeter_.empty()) frist = spaeter_.begin()->first;
    }
    quelle.setReadDeadline(frist);
    base::Result<net::Datagram> r = quelle.readFrom(puffer);
    std::vector<Ausgang> raus;
    GleisBefehle gleis;
    // A timeout is no reason to leave: it means that a delayed answer has come due, and the code
    // below sends it.
    if (!r && !net::isTimeout(r.error())) return;
    {
      base::MutexLock lock(mu_);
      if (r) {
        const std::string dg(puffer.data(), r->n);
        merkeLocked(true, dg, r->from);
        std::vector<Ausgang> antworten;
        behandle(r->from, dg, antworten, raus, gleis);
        // Only answers to the sender are delayed by verzoegerung_. Broadcasts are already in raus
        // and leave at once, so they can overtake the answer to the same command.
        for (Ausgang& a : antworten) {
          if (verzoegerung_ > base::Duration::zero())
            spaeter_.emplace(uhr.now().add(verzoegerung_), std::move(a));
          else
            raus.push_back(std::move(a));
        }
      }
      // The time is read after behandle, so a CV answer queued with no delay is already due and
      // leaves in this same pass.
      const base::Time jetzt = uhr.now();
      while (!spaeter_.empty() && !spaeter_.begin()->first.after(jetzt)) {
        raus.push_back(std::move(spaeter_.begin()->second));
        spaeter_.erase(spaeter_.begin());
      }
    }
    // sende and aufsGleis take mu_ themselves, so both run after the block above has released it.
    // Datagrams go out before the layout hears of the command.
    sende(std::move(raus));
    aufsGleis(std::move(gleis));
    // Wakes warteAuf even when nothing was sent, since a received datagram alone may meet its
    // condition.
    neu_.offer(base::Unit{}, base::Offer::dropNewest);
  }
}

void FakeZ21::gleisAnschliessen(std::weak_ptr<FakeZ21Gleis> gleis) {
  base::MutexLock lock(mu_);
  // A weak pointer does not keep the layout alive; once it is gone, aufsGleis drops the commands.
  gleis_ = std::move(gleis);
}

void FakeZ21::aufsGleis(GleisBefehle befehle) {
  if (befehle.empty()) return;
  std::shared_ptr<FakeZ21Gleis> g;
  {
    base::MutexLock lock(mu_);
    // The shared pointer keeps the layout alive during the calls below, which run without mu_ so
    // that the layout can call back into methods that lock it, such as rbusKontakt.
    g = gleis_.lock();
  }
  if (!g) return;
  for (const auto& b : befehle) b(*g);
}

void FakeZ21::merkeLocked(bool empfangen, const std::string& b, const net::Addr& partner) {
  // The record is bounded: beyond kMaxAufzeichnung the oldest entries go first, so a long test may
  // no longer find its early datagrams.
  aufzeichnung_.push_back({empfangen, b, partner, netz_.clock().now()});
  while (aufzeichnung_.size() > kMaxAufzeichnung) aufzeichnung_.pop_front();
}

// Replies leave through conn_, including those to datagrams that came in on the broadcast socket.
// The lock is taken anew for each datagram and is free during the write.
void FakeZ21::sende(std::vector<Ausgang> out) {
  for (Ausgang& a : out) {
    {
      base::MutexLock lock(mu_);
      // Silence is tested first, so datagrams held back by it do not use up the count in
      // verwerfen_. Neither kind enters the record.
      if (schweigt_) continue;
      if (verwerfen_ > 0) {
        --verwerfen_;
        continue;
      }
      merkeLocked(false, a.bytes, a.an);
    }
    (void)conn_->writeTo(a.bytes, a.an);
  }
  neu_.offer(base::Unit{}, base::Offer::dropNewest);
}

// Finds the client by the text of its address or registers it, and marks it as just heard from.
// The reference holds until the entry is erased by a logoff or to make room.
FakeZ21::Client& FakeZ21::clientLocked(const net::Addr& a) {
  const std::string key = a.toString();
  auto it = clients_.find(key);
  if (it == clients_.end()) {
    // Room is made before the insertion, so the table does not grow past kMaxClients. The client
    // heard from least recently loses its flags and locomotive subscriptions.
    if (clients_.size() >= kMaxClients) {
      auto aeltester = std::min_element(clients_.begin(), clients_.end(), [](auto& x, auto& y) {
        return x.second.zuletzt < y.second.zuletzt;
      });
      clients_.erase(aeltester);
    }
    it = clients_.emplace(key, Client{}).first;
    it->second.adresse = a;
  }
  it->second.zuletzt = netz_.clock().now();
  return it->second;
}

// A negative xHeader or erstes matches anything; a set one needs the byte to be there, so data
// that is too short does not match. A match holds back the direct answer, while the command still
// takes effect.
bool FakeZ21::stillLocked(uint16_t header, std::string_view daten) const {
  for (const FakeZ21Nachricht& n : stumm_) {
    if (n.header != header) continue;
    if (n.xHeader >= 0 && (daten.empty() || static_cast<uint8_t>(daten[0]) != n.xHeader)) continue;
    if (n.erstes >= 0 && (daten.size() < 2 || static_cast<uint8_t>(daten[1]) != n.erstes)) continue;
    return true;
  }
  return false;
}

void FakeZ21::behandle(const net::Addr& von, std::string_view dg, std::vector<Ausgang>& antworten,
                       std::vector<Ausgang>& rundrufe, GleisBefehle& gleis) {
  size_t pos = 0;
  while (dg.size() - pos >= 4) {
    const size_t len = le16(dg, pos);
    // A length under 4 could not even cover its own header, and a length of 0 would leave pos
    // where it is and repeat the loop forever.
    if (len < 4 || len > dg.size() - pos) return;  // a broken datagram is ignored from here on
    const uint16_t header = le16(dg, pos + 2);
    const std::string_view daten = dg.substr(pos + 4, len - 4);
    pos += len;
    const bool still = stillLocked(header, daten);
    const auto antwort = [&](std::string b) {
      if (!still) antworten.push_back({von, std::move(b)});
    };
    // Logging off comes before clientLocked, which would otherwise register the client again at
    // once.
    if (header == 0x0030) {
      clients_.erase(von.toString());
      continue;
    }
    // Every other record registers its sender, even one with an unknown header.
    Client& c = clientLocked(von);
    switch (header) {
      case 0x0010: {
        std::string s;
        putLe32(s, m_.seriennummer);
        antwort(satz(0x0010, s));
        break;
      }
      case 0x001A: {
        std::string s;
        putLe32(s, m_.hwTyp);
        putLe32(s, m_.firmware);
        antwort(satz(0x001A, s));
        break;
      }
      case 0x0050:
        // Two little-endian halves make up the flags: 01 01 00 00 becomes 0x00000101, which is
        // kFlagFahren and kFlagSystemState together.
        if (daten.size() >= 4) c.flags = static_cast<uint32_t>(le16(daten, 0)) |
                                         (static_cast<uint32_t>(le16(daten, 2)) << 16);
        break;
      case 0x0051: {
        std::string s;
        putLe32(s, c.flags);
        antwort(satz(0x0051, s));
        break;
      }
      case 0x0085: antwort(systemStateLocked()); break;
      case 0x0081:
        // Only groups 0 and 1 exist, ten modules each; rbusSatzLocked indexes with the group
        // unchecked.
        if (!daten.empty() && static_cast<uint8_t>(daten[0]) < 2)
          antwort(rbusSatzLocked(static_cast<uint8_t>(daten[0])));
        break;
      case 0x0040: behandleX(von, daten, still, antworten, rundrufe, gleis); break;
      case 0x00CC:
        if (m_.uhr && uhrBefehlLocked(daten)) {
          if (!uhrStumm_) antwort(uhrSatzLocked());
          // 0x2A only asks for the time, so just the asker hears back. Other accepted commands
          // change the clock and are broadcast to the rest, even while uhrStumm_ holds back the
          // answer.
          if (daten.size() >= 2 && static_cast<uint8_t>(daten[1]) != 0x2A)
            rundrufLocked(0x00000001, uhrSatzLocked(), &von, rundrufe);
        }
        break;
      default: break;
    }
  }
}

// Counts on past midnight, and the callers fold the result. From 86390 at rate 10, two real
// seconds later this is 86410: tagUm moves on one day and uhrSatzLocked shows 00:00:10. A stopped
// clock, or one without a start time, stays at sekunde.
int64_t FakeZ21Uhr::sekundeUm(base::Time t) const {
  int64_t s = sekunde;
  if (!steht && !seit.isZero())
    s += static_cast<int64_t>(std::chrono::duration<double>(t.sub(seit)).count() *
                              static_cast<double>(rate));
  return s;
}

int64_t FakeZ21Uhr::tagUm(base::Time t) const { return (tag + sekundeUm(t) / 86400) % 7; }

std::string FakeZ21::uhrSatzLocked() const {
  const base::Time jetzt = netz_.clock().now();
  const FakeZ21Uhr& u = *m_.uhr;
  const int64_t s = u.sekundeUm(jetzt) % 86400;
  std::string d{'\x66', '\x25'};
  // The weekday takes the top three bits and the hour the lower five: day 2 at 13 h is 2 * 32 + 13
  // = 0x4D.
  d.push_back(static_cast<char>(u.tagUm(jetzt) * 32 + s / 3600));
  d.push_back(static_cast<char>(s / 60 % 60));
  // Seconds need only six bits, which leaves bit 7 free to say that the clock stands.
  d.push_back(static_cast<char>(s % 60 | (u.steht ? 0x80 : 0)));
  d.push_back(static_cast<char>(u.rate));
  d.push_back('\0');
  char pruef = 0;
  for (char c : d) pruef = static_cast<char>(pruef ^ c);
  d.push_back(pruef);
  return satz(0x00CD, d);
}

// Returns whether the command was understood; on false behandle neither answers nor broadcasts.
// The lengths compared here include the trailing check byte.
bool FakeZ21::uhrBefehlLocked(std::string_view d) {
  FakeZ21Uhr& u = *m_.uhr;
  const base::Time jetzt = netz_.clock().now();
  // Moves the time run so far into tag and sekunde and counts anew from now. At 10:00:00 and rate
  // 60, thirty real seconds later sekunde becomes 36000 + 1800 = 37800.
  const auto falten = [&] {
    const int64_t s = u.sekundeUm(jetzt);
    u.tag = (u.tag + s / 86400) % 7;
    u.sekunde = s % 86400;
    u.seit = jetzt;
  };
  if (d.size() == 3 && d[0] == '\x21' && d[1] == '\x2A') return true;
  if (d.size() == 3 && d[0] == '\x21' && (d[1] == '\x2D' || d[1] == '\x2C')) {
    // Folding has to come before steht changes: a clock stopped without it would jump back to its
    // last stored time, and one restarted without it would add the time it stood.
    falten();
    u.steht = d[1] == '\x2D';
    return true;
  }
  if (d.size() == 6 && d[0] == '\x24' && d[1] == '\x2B') {
    const auto b = [&](size_t i) { return static_cast<uint8_t>(d[i]); };
    // 4D 1E sets day 2, 13:30, and the seconds start at 0. steht is left alone, so a stopped clock
    // takes the new time and stays stopped.
    u.tag = b(2) >> 5;
    u.sekunde = (b(2) & 0x1F) * 3600 + (b(3) & 0x3F) * 60;
    u.rate = b(4) & 0x3F;
    u.seit = jetzt;
    return true;
  }
  return false;
}

void FakeZ21::uhrStumm(bool an) {
  base::MutexLock lock(mu_);
  uhrStumm_ = an;
}

void FakeZ21::uhrRundruf() {
  std::vector<Ausgang> out;
  {
    base::MutexLock lock(mu_);
    // A model without a clock broadcasts nothing.
    if (!m_.uhr) return;
    rundrufLocked(0x00000001, uhrSatzLocked(), nullptr, out);
  }
  sende(std::move(out));
}

void FakeZ21::behandleX(const net::Addr& von, std::string_view d, bool still,
                        std::vector<Ausgang>& antworten, std::vector<Ausgang>& rundrufe,
                        GleisBefehle& gleis) {
  // The shortest content is a header byte and its check byte; below that the substr length would
  // wrap around.
  if (d.size() < 2) return;
  char pruef = 0;
  for (char c : d) pruef = static_cast<char>(pruef ^ c);
  // Content with a wrong check byte is dropped without an answer.
  if (pruef != 0) return;
  const uint8_t xh = static_cast<uint8_t>(d[0]);
  // The data between the header byte and the check byte: 21 24 05 leaves xh = 0x21 and x = 24.
  const std::string_view x = d.substr(1, d.size() - 2);
  const auto db = [&](size_t i) { return static_cast<uint8_t>(x[i]); };
  const auto antwort = [&](std::string b) {
    if (!still) antworten.push_back({von, xSatz(std::move(b))});
  };
  // The sender gets the message as an answer whatever its flags are, and is left out of the
  // broadcast so that it does not arrive twice. Muting affects only the direct answer.
  const auto zentrale = [&](std::string meldung) TALVOR_REQUIRES(mu_) {
    if (!still) antworten.push_back({von, xSatz(meldung)});
    zentraleGeaendertLocked(meldung, &von, rundrufe);
  };
  // CV commands are tried first; true means the command was taken, even if no answer will follow.
  if (cvBefehlLocked(von, xh, x, rundrufe)) return;
  if (xh == 0x21 && !x.empty()) {
    switch (db(0)) {
      case 0x21: antwort(bytes({0x63, 0x21, 0x30, 0x12})); return;
      case 0x24: antwort(bytes({0x62, 0x22, m_.zustandsByte()})); return;
      case 0x80:
        // Switching the track off also leaves programming mode, unless klemmeProgrammiermodus
        // holds it.
        if (progAktiv_ && !klemmt_) progEndeLocked();
        m_.spannungAus = true;
        zentrale(bytes({0x61, 0x00}));
        gleis.push_back([](FakeZ21Gleis& g) { g.strom(false); });
        return;
      case 0x81:
        // Power stays off during a short circuit, and also in a programming mode that is jammed or
        // was set through programmiermodus rather than by a CV command. The sender learns the
        // reason, and nobody else is told.
        if (m_.kurzschluss) {
          antwort(bytes({0x61, 0x08}));
        } else if (m_.programmiermodus && (klemmt_ || !progAktiv_)) {
          antwort(bytes({0x61, 0x02}));
        } else {
          if (progAktiv_) progEndeLocked();
          m_.spannungAus = false;
          m_.nothalt = false;
          zentrale(bytes({0x61, 0x01}));
          gleis.push_back([](FakeZ21Gleis& g) { g.strom(true); });
        }
        return;
      default: break;
    }
  } else if (xh == 0x80 && x.size() == 1 && db(0) == 0x80) {
    // An emergency stop leaves spannungAus alone: the track keeps its voltage, and a later
    // power-on clears the stop.
    m_.nothalt = true;
    zentrale(bytes({0x81, 0x00}));
    gleis.push_back([](FakeZ21Gleis& g) { g.nothalt(); });
    return;
  } else if (xh == 0xF1 && !x.empty() && db(0) == 0x0A) {
    antwort(bytes({0xF3, 0x0A, m_.firmware >> 8, m_.firmware & 0xFF}));
    return;
  } else if (xh == 0xE3 && x.size() >= 3 && db(0) == 0xF0) {
    const int64_t a = lokAdresse(db(1), db(2));
    Client& c = clientLocked(von);
    // Removing the address first avoids duplicates and makes a repeated request the newest
    // subscription; past kMaxLokAbos the oldest one is dropped.
    std::erase(c.lokAbos, a);
    c.lokAbos.push_back(a);
    while (c.lokAbos.size() > kMaxLokAbos) c.lokAbos.pop_front();
    // lokInfoLocked returns a finished record, so it bypasses antwort, which would wrap it a
    // second time.
    if (!still) antworten.push_back({von, lokInfoLocked(a, von)});
    return;
  } else if (xh == 0xE4 && x.size() >= 4) {
    const int64_t a = lokAdresse(db(1), db(2));
    if ((db(0) & 0xF0) == 0x10) {
      const int s = db(0) & 0x0F;
      // Step codes other than 0, 2 and 3 are ignored without an answer.
      if (s != 0 && s != 2 && s != 3) return;
      FakeZ21Lok& l = m_.loks[a];
      l.stufen = s == 0 ? 14 : s == 2 ? 28 : 128;
      l.fahrByte = db(3);
      // The sender now controls the locomotive, so lokInfoLocked shows it as busy to everyone
      // else.
      l.steuer = von;
      lokGeaendertLocked(a, rundrufe);
      // l is captured by value, since the command runs after mu_ is released, when the entry may
      // have changed.
      gleis.push_back([a, l](FakeZ21Gleis& g) { g.fahren(a, l); });
      return;
    }
    if (db(0) == 0xF8) {
      const int art = db(3) >> 6;
      const int n = db(3) & 0x3F;
      // funktionen has 32 bits, so a larger number would shift out of range. Kind 3 has no meaning
      // here.
      if (n > 31 || art == 3) return;
      FakeZ21Lok& l = m_.loks[a];
      const uint32_t bit = uint32_t{1} << n;
      // Kind 0 switches off, 1 on and 2 toggles: 0x85 has kind 2 and number 5, so it flips bit 5.
      l.funktionen = art == 0 ? l.funktionen & ~bit : art == 1 ? l.funktionen | bit
                                                              : l.funktionen ^ bit;
      l.steuer = von;
      lokGeaendertLocked(a, rundrufe);
      return;
    }
  }
  if (xh == 0x53 && x.size() == 3) {
    weicheGeschaltetLocked(x, rundrufe, gleis);
    return;
  }
  // Whatever no branch above has taken ends here as an unknown command, including CV commands that
  // cvBefehlLocked turned down.
  antwort(bytes({0x61, 0x82}));
}

// --- CV programming ---

void FakeZ21::progBeginnLocked(std::vector<Ausgang>& rundrufe) {
  // Only entering the mode is broadcast; further CV commands while in it stay quiet.
  const bool neu = !m_.programmiermodus;
  progAktiv_ = true;
  m_.programmiermodus = true;
  m_.spannungAus = true;
  if (neu) zentraleGeaendertLocked(bytes({0x61, 0x02}), nullptr, rundrufe);
}

void FakeZ21::progEndeLocked() {
  progAktiv_ = false;
  m_.programmiermodus = false;
  // Answers still pending for the programming track die with the mode. Main-track answers carry
  // prog = false and remain.
  std::erase_if(spaeter_, [](const auto& p) { return p.second.prog; });
}

// Queues directly into spaeter_, so the delay is the CV script's own and neither verzoegerung_ nor
// stumm_ applies. sende may still hold the answer back when it comes due.
void FakeZ21::cvAntwortLocked(const net::Addr& an, const std::string& x, base::Duration d,
                              bool prog) {
  spaeter_.emplace(netz_.clock().now().add(d), Ausgang{an, xSatz(x), prog});
}

bool FakeZ21::cvBefehlLocked(const net::Addr& von, uint8_t xh, std::string_view x,
                             std::vector<Ausgang>& rundrufe) {
  const auto db = [&](size_t i) { return static_cast<uint8_t>(x[i]); };
  const auto ergebnis = [](int64_t cv, uint8_t wert) {
    // CV numbers start at 1 but travel from 0, in two high bits and one byte: CV 1024 is sent as
    // 03 FF.
    return bytes({0x64, 0x14, static_cast<int>(((cv - 1) >> 8) & 0x03),
                  static_cast<int>((cv - 1) & 0xFF), wert});
  };
  const bool lesen = xh == 0x23 && x.size() >= 3 && db(0) == 0x11;
  const bool schreiben = xh == 0x24 && x.size() >= 4 && db(0) == 0x12;
  if (lesen || schreiben) {
    const int64_t cv = ((int64_t{db(1)} & 0x03) << 8 | db(2)) + 1;
    progBeginnLocked(rundrufe);
    const FakeZ21CVSkript sk = progSkript_;
    const bool mitModell = m_.decoder && m_.decoderAufProgGleis;
    // With no decoder on the programming track the result is a failure answer, and the mode has
    // been entered all the same.
    if (!m_.progDecoder && !mitModell) {
      cvAntwortLocked(von, bytes({0x61, 0x13}), sk.verzoegerung, true);
      return true;
    }
    uint8_t wert = 0;
    if (mitModell) {
      // The decoder model's own scripts come first, then the station's.
      const FakeDecoderAntwort a = schreiben ? m_.decoder->schreiben(cv, db(3)) : m_.decoder->lesen(cv);
      // A silent decoder takes the command, and no answer is ever queued.
      if (a.art == FakeDecoderArt::stumm) return true;
      if (a.art == FakeDecoderArt::nack) {
        cvAntwortLocked(von, bytes({0x61, 0x13}), sk.verzoegerung, true);
        return true;
      }
      wert = a.wert;
    } else {
      std::map<int64_t, uint8_t>& d = *m_.progDecoder;
      if (schreiben) d[cv] = db(3);
      // A CV that was never written reads as 0, and asking for it does not create an entry.
      wert = d.contains(cv) ? d[cv] : 0;
    }
    // The script shapes only the answer: a write has already reached the decoder, even if the
    // client is now told that it failed.
    switch (sk.art) {
      case FakeZ21CVArt::nie: break;
      case FakeZ21CVArt::nack: cvAntwortLocked(von, bytes({0x61, 0x13}), sk.verzoegerung, true); break;
      case FakeZ21CVArt::nackKurz:
        cvAntwortLocked(von, bytes({0x61, 0x12}), sk.verzoegerung, true);
        break;
      case FakeZ21CVArt::andereCV:
        // A result for the neighbouring CV comes first and without delay, then the right one
        // follows. The modulo wraps the top: CV 5 is answered as 6, CV 1024 as 1.
        cvAntwortLocked(von, ergebnis(cv % 1024 + 1, 7), {}, true);
        [[fallthrough]];
      case FakeZ21CVArt::normal: cvAntwortLocked(von, ergebnis(cv, wert), sk.verzoegerung, true); break;
    }
    return true;
  }
  if (xh == 0xE6 && x.size() >= 6 && db(0) == 0x31) {
    const int64_t w = int64_t{db(1) & 0x1F} * 64 + ((db(2) >> 4) & 0x0F) * 4 + ((db(2) >> 1) & 3);
    // Bit 0x20 of zustandEx moves the numbering by four: with 00 10 as address bytes w is 4, which
    // is decoder address 5 without the bit and 1 with it.
    const int64_t adresse = (m_.zustandEx & 0x20) != 0 ? w - 3 : w + 1;
    const int64_t cv = ((int64_t{db(3)} & 0x03) << 8 | db(4)) + 1;
    const uint8_t art = db(3) & 0xFC;
    auto dec = m_.zubehoerDecoder.find(adresse);
    const bool da = dec != m_.zubehoerDecoder.end() && dec->second;
    // A write gets no answer, whether or not a decoder has this address.
    if (art == 0xEC) {
      if (da) (void)dec->second->schreiben(cv, db(5));
      return true;
    }
    if (art != 0xE4) return false;
    // An address without a decoder fails the read. A silent decoder matches neither branch below
    // and leaves the client waiting.
    const FakeDecoderAntwort a =
        da ? dec->second->lesen(cv) : FakeDecoderAntwort{FakeDecoderArt::nack};
    if (a.art == FakeDecoderArt::nack)
      cvAntwortLocked(von, bytes({0x61, 0x13}), {}, false);
    else if (a.art == FakeDecoderArt::wert)
      cvAntwortLocked(von, ergebnis(cv, a.wert), {}, false);
    return true;
  }
  if (xh != 0xE6 || x.size() < 6 || db(0) != 0x30) return false;
  const int64_t adresse = lokAdresse(db(1), db(2));
  const int64_t cv = ((int64_t{db(3)} & 0x03) << 8 | db(4)) + 1;
  const uint8_t art = db(3) & 0xFC;
  const FakeZ21CVSkript sk = hauptSkript_;
  // A decoder model standing on the main track replaces the hauptDecoder table entirely, and only
  // the delay of the script applies to it.
  if (m_.decoder && !m_.decoderAufProgGleis) {
    if (art != 0xEC && art != 0xE4) return false;
    // The model responds only at its active address: a read sent elsewhere fails, a write sent
    // elsewhere vanishes.
    if (m_.decoder->aktiveAdresse() != adresse) {
      if (art == 0xE4) cvAntwortLocked(von, bytes({0x61, 0x13}), sk.verzoegerung, false);
      return true;
    }
    if (art == 0xEC) {
      (void)m_.decoder->schreiben(cv, db(5));
      return true;
    }
    const FakeDecoderAntwort a = m_.decoder->lesen(cv);
    if (a.art == FakeDecoderArt::nack)
      cvAntwortLocked(von, bytes({0x61, 0x13}), sk.verzoegerung, false);
    else if (a.art == FakeDecoderArt::wert)
      cvAntwortLocked(von, ergebnis(cv, a.wert), sk.verzoegerung, false);
    return true;
  }
  auto dec = m_.hauptDecoder.find(adresse);
  if (art == 0xEC) {
    // Only decoders already in the table store a value; a write does not create one.
    if (dec != m_.hauptDecoder.end()) dec->second[cv] = db(5);
    // A write normally stays unanswered; the nack script reports a failure although the value may
    // have been stored.
    if (sk.art == FakeZ21CVArt::nack) cvAntwortLocked(von, bytes({0x61, 0x13}), sk.verzoegerung, false);
    return true;
  }
  if (art != 0xE4) return false;
  switch (sk.art) {
    case FakeZ21CVArt::nie: break;
    case FakeZ21CVArt::nack:
    case FakeZ21CVArt::nackKurz:
      cvAntwortLocked(von, bytes({0x61, 0x13}), sk.verzoegerung, false);
      break;
    case FakeZ21CVArt::andereCV:
      cvAntwortLocked(von, ergebnis(cv % 1024 + 1, 7), {}, false);
      [[fallthrough]];
    case FakeZ21CVArt::normal:
      // Without a decoder at this address even the normal script ends in a failure answer.
      if (dec == m_.hauptDecoder.end()) {
        cvAntwortLocked(von, bytes({0x61, 0x13}), sk.verzoegerung, false);
      } else {
        const uint8_t wert = dec->second.contains(cv) ? dec->second[cv] : 0;
        cvAntwortLocked(von, ergebnis(cv, wert), sk.verzoegerung, false);
      }
      break;
  }
  return true;
}

void FakeZ21::progSkript(FakeZ21CVSkript s) {
  base::MutexLock lock(mu_);
  progSkript_ = s;
}

void FakeZ21::hauptSkript(FakeZ21CVSkript s) {
  base::MutexLock lock(mu_);
  hauptSkript_ = s;
}

void FakeZ21::klemmeProgrammiermodus(bool an) {
  base::MutexLock lock(mu_);
  // While this is set, power commands from clients or from fremderFahrstrom no longer end the
  // programming mode.
  klemmt_ = an;
}

// --- Turnouts ---

void FakeZ21::weicheGeschaltetLocked(std::string_view x, std::vector<Ausgang>& out,
                                     GleisBefehle& gleis) {
  // The address travels from 0, high byte first; bit 0 of the third byte is the output and bit 3
  // switches it on. 00 04 89 is address 4, output 1, on.
  const int64_t draht = int64_t{static_cast<uint8_t>(x[0])} * 256 + static_cast<uint8_t>(x[1]);
  const int ausgang = static_cast<uint8_t>(x[2]) & 0x01;
  const bool an = (static_cast<uint8_t>(x[2]) & 0x08) != 0;
  gleis.push_back([draht, ausgang, an](FakeZ21Gleis& g) { g.schalten(draht, ausgang, an); });
  // The position as the station reports it: 01 for output 0, 10 for output 1.
  const int lage = ausgang == 0 ? 0x01 : 0x02;
  // The position is stored and broadcast for the off command too. The sender gets no direct answer
  // and hears of it only through its flags.
  weichen_[draht] = lage;
  rundrufLocked(kFlagFahren,
                xSatz(bytes({0x43, static_cast<int>(draht >> 8), static_cast<int>(draht & 0xFF),
                             lage})),
                nullptr, out);
}

int FakeZ21::weichenLage(int64_t draht) const {
  base::MutexLock lock(mu_);
  auto it = weichen_.find(draht);
  // 0 stands for a turnout that has not been switched yet.
  return it == weichen_.end() ? 0 : it->second;
}

std::string FakeZ21::lokInfoLocked(int64_t adresse, const net::Addr& fuer) const {
  // A locomotive the model does not know is reported with default values, without creating an
  // entry.
  FakeZ21Lok l;
  if (auto it = m_.loks.find(adresse); it != m_.loks.end()) l = it->second;
  // Busy depends on the receiver: a controlling client makes the locomotive busy for all others
  // but not for itself. Without one, fremd makes it busy for everybody.
  const bool besetzt = l.steuer ? !(*l.steuer == fuer) : l.fremd;
  const int kkk = l.stufen == 14 ? 0 : l.stufen == 28 ? 2 : 4;
  const uint32_t f = l.funktionen;
  const int hoch = static_cast<int>((adresse >> 8) & 0x3F) | (adresse >= 128 ? 0xC0 : 0);
  // Bit 0 of the functions moves to bit 4 and bits 1 to 4 drop to bits 0 to 3, so bits 0 and 1
  // together give 0x11. The following bytes carry bits 5 to 12, 13 to 20, 21 to 28 and 29 to 31.
  return xSatz(bytes({0xEF, hoch, static_cast<int>(adresse & 0xFF), kkk | (besetzt ? 0x08 : 0),
                      l.fahrByte, static_cast<int>(((f & 1) << 4) | ((f >> 1) & 0x0F)),
                      static_cast<int>((f >> 5) & 0xFF), static_cast<int>((f >> 13) & 0xFF),
                      static_cast<int>((f >> 21) & 0xFF), static_cast<int>((f >> 29) & 0x07)}));
}

std::string FakeZ21::systemStateLocked() const {
  std::string s;
  // The casts keep the two's complement of negative values: -5 is sent as FB FF. The main current
  // fills both the first and the third field.
  putLe16(s, static_cast<uint16_t>(m_.hauptstromMA));
  putLe16(s, static_cast<uint16_t>(m_.progstromMA));
  putLe16(s, static_cast<uint16_t>(m_.hauptstromMA));
  putLe16(s, static_cast<uint16_t>(m_.temperaturC));
  putLe16(s, m_.versorgungMV);
  putLe16(s, m_.gleisMV);
  s += bytes({m_.zustandsByte(), m_.zustandEx, 0, m_.faehigkeiten});
  return satz(0x0084, s);
}

void FakeZ21::rundrufLocked(uint32_t flag, const std::string& b, const net::Addr* ausser,
                            std::vector<Ausgang>& out) const {
  // One matching bit is enough. A null ausser leaves nobody out.
  for (const auto& [key, c] : clients_)
    if ((c.flags & flag) != 0 && !(ausser && c.adresse == *ausser)) out.push_back({c.adresse, b});
}

void FakeZ21::lokGeaendertLocked(int64_t adresse, std::vector<Ausgang>& out) const {
  for (const auto& [key, c] : clients_) {
    const bool abonniert =
        std::find(c.lokAbos.begin(), c.lokAbos.end(), adresse) != c.lokAbos.end();
    // The record is built separately for each receiver because its busy bit differs. The client
    // that drives gets it too if it subscribed.
    if (abonniert || (c.flags & kFlagAlleLoks) != 0)
      out.push_back({c.adresse, lokInfoLocked(adresse, c.adresse)});
  }
}

void FakeZ21::zentraleGeaendertLocked(const std::string& xMeldung, const net::Addr* sender,
                                      std::vector<Ausgang>& out) const {
  rundrufLocked(kFlagFahren, xSatz(xMeldung), sender, out);
  // Unlike the message above, the system state also goes to the sender, whose direct answer does
  // not contain it.
  rundrufLocked(kFlagSystemState, systemStateLocked(), nullptr, out);
}

// --- Accessors ---

FakeZ21Modell FakeZ21::modell() const {
  base::MutexLock lock(mu_);
  return m_;
}

void FakeZ21::aendere(const std::function<void(FakeZ21Modell&)>& f) {
  base::MutexLock lock(mu_);
  // f runs while mu_ is held, so it must not call methods that lock it. Nothing is broadcast;
  // clients see the change only when they next ask or another event reports it.
  f(m_);
}

std::vector<FakeZ21Datagramm> FakeZ21::aufzeichnung() const {
  base::MutexLock lock(mu_);
  return {aufzeichnung_.begin(), aufzeichnung_.end()};
}

std::vector<std::string> FakeZ21::empfangen() const {
  base::MutexLock lock(mu_);
  std::vector<std::string> out;
  for (const FakeZ21Datagramm& d : aufzeichnung_)
    if (d.empfangen) out.push_back(d.bytes);
  return out;
}

size_t FakeZ21::empfangenAnzahl(const std::string& b) const {
  base::MutexLock lock(mu_);
  // Compares whole datagrams, including length and header, not just the content.
  return static_cast<size_t>(std::count_if(aufzeichnung_.begin(), aufzeichnung_.end(),
                                           [&](const auto& d) { return d.empfangen && d.bytes == b; }));
}

std::map<std::string, uint32_t> FakeZ21::clients() const {
  base::MutexLock lock(mu_);
  std::map<std::string, uint32_t> out;
  for (const auto& [key, c] : clients_) out[key] = c.flags;
  return out;
}

bool FakeZ21::warteAufAbo(base::Duration frist, uint32_t flags) {
  return warteAuf(
      [&](const auto&) {
        for (const auto& [_, f] : clients())
          if ((f & flags) == flags) return true;
        return false;
      },
      frist);
}

bool FakeZ21::warteAuf(
    const std::function<bool(const std::vector<FakeZ21Datagramm>&)>& bedingung,
    base::Duration frist) {
  base::Clock& uhr = netz_.clock();
  const base::Time ende = uhr.now().add(frist);
  for (;;) {
    // The condition gets a copy and runs without mu_, so it may call locking methods, as
    // warteAufAbo does with clients. It is tested before the time, so even a zero limit gets one
    // test.
    if (bedingung(aufzeichnung())) return true;
    const base::Duration rest = ende.sub(uhr.now());
    if (rest <= base::Duration::zero()) return false;
    // A wake-up says only that something happened, so the loop tests again and waits just for the
    // rest of the time.
    base::select(base::recvCase(neu_), base::timeoutCase(uhr, rest));
  }
}

// --- Scripts ---

void FakeZ21::schweige(bool an) {
  base::MutexLock lock(mu_);
  // Incoming datagrams are still recorded and still change the model; only the sending stops.
  schweigt_ = an;
}

void FakeZ21::schweigeAuf(FakeZ21Nachricht n) {
  base::MutexLock lock(mu_);
  stumm_.push_back(n);
}

void FakeZ21::verzoegere(base::Duration d) {
  base::MutexLock lock(mu_);
  // Affects answers received from now on; those already queued keep their due time.
  verzoegerung_ = d;
}

void FakeZ21::verwirfAntworten(int n) {
  base::MutexLock lock(mu_);
  // Broadcasts count as well: with 2, the next two datagrams of any kind are lost. A new call
  // replaces what is left of the old count.
  verwerfen_ = n;
}

void FakeZ21::kurzschluss(bool halten) {
  std::vector<Ausgang> out;
  {
    base::MutexLock lock(mu_);
    m_.kurzschluss = halten;
    // Ending the short circuit does not restore power: spannungAus stays set until someone
    // switches the track on again.
    if (halten) {
      m_.spannungAus = true;
      zentraleGeaendertLocked(bytes({0x61, 0x08}), nullptr, out);
    }
  }
  sende(std::move(out));
  if (halten) aufsGleis({[](FakeZ21Gleis& g) { g.strom(false); }});
}

void FakeZ21::programmiermodus(bool an) {
  std::vector<Ausgang> out;
  {
    base::MutexLock lock(mu_);
    // progAktiv_ stays untouched, so a mode set here refuses a client's power-on unless a CV
    // command has been active. Leaving the mode is not announced.
    m_.programmiermodus = an;
    if (an) zentraleGeaendertLocked(bytes({0x61, 0x02}), nullptr, out);
  }
  sende(std::move(out));
}

void FakeZ21::messwerte(uint16_t gleisMV, uint16_t versorgungMV, int16_t hauptstromMA,
                        int16_t progstromMA, int16_t temperaturC) {
  std::vector<Ausgang> out;
  {
    base::MutexLock lock(mu_);
    m_.gleisMV = gleisMV;
    m_.versorgungMV = versorgungMV;
    m_.hauptstromMA = hauptstromMA;
    m_.progstromMA = progstromMA;
    m_.temperaturC = temperaturC;
    // Measured values reach only clients that asked for the system state; other clients can
    // request it.
    rundrufLocked(kFlagSystemState, systemStateLocked(), nullptr, out);
  }
  sende(std::move(out));
}

void FakeZ21::fremderRegler(int64_t adresse, int64_t stufen, uint8_t fahrByte) {
  std::vector<Ausgang> out;
  FakeZ21Lok neu;
  {
    base::MutexLock lock(mu_);
    FakeZ21Lok& l = m_.loks[adresse];
    l.stufen = stufen;
    l.fahrByte = fahrByte;
    // Without a controlling client and with fremd set, every client now sees the locomotive as
    // busy, including the one that drove it before.
    l.steuer.reset();
    l.fremd = true;
    lokGeaendertLocked(adresse, out);
    // The copy lets the layout be called after the lock is released.
    neu = l;
  }
  sende(std::move(out));
  aufsGleis({[adresse, neu](FakeZ21Gleis& g) { g.fahren(adresse, neu); }});
}

void FakeZ21::fremdeWeiche(int64_t adresse, int ausgang) {
  if (adresse < 1) return;
  // The method counts turnouts from 1, the wire from 0. Addresses below 1 were turned away above.
  const int64_t draht = adresse - 1;
  std::vector<Ausgang> out;
  GleisBefehle gleis;
  {
    base::MutexLock lock(mu_);
    // Acts like pressing and releasing a key: for output 1 the bytes 0x89 and 0x81 follow each
    // other, so clients get two reports and the layout an on and an off.
    for (const int an : {0x08, 0x00}) {
      const std::string x = bytes({static_cast<int>(draht >> 8), static_cast<int>(draht & 0xFF),
                                   0x80 | an | (ausgang & 0x01)});
      weicheGeschaltetLocked(x, out, gleis);
    }
  }
  sende(std::move(out));
  aufsGleis(std::move(gleis));
}

void FakeZ21::fremderFahrstrom(bool an) {
  std::vector<Ausgang> out;
  {
    base::MutexLock lock(mu_);
    // A short circuit keeps the power off, and nobody is notified of the attempt.
    if (an && m_.kurzschluss) return;
    if (progAktiv_ && !klemmt_) progEndeLocked();
    m_.spannungAus = !an;
    if (an) m_.nothalt = false;
    zentraleGeaendertLocked(bytes({0x61, an ? 0x01 : 0x00}), nullptr, out);
  }
  sende(std::move(out));
  aufsGleis({[an](FakeZ21Gleis& g) { g.strom(an); }});
}

void FakeZ21::fremderNothalt() {
  std::vector<Ausgang> out;
  {
    base::MutexLock lock(mu_);
    m_.nothalt = true;
    zentraleGeaendertLocked(bytes({0x81, 0x00}), nullptr, out);
  }
  sende(std::move(out));
  aufsGleis({[](FakeZ21Gleis& g) { g.nothalt(); }});
}

base::Result<void> FakeZ21::sendeRoh(const net::Addr& an, const std::string& b) {
  {
    base::MutexLock lock(mu_);
    // Recorded before the write, so the entry is there even if sending fails. Silence and dropping
    // scripts do not apply on this path.
    merkeLocked(false, b, an);
  }
  base::Result<size_t> w = conn_->writeTo(b, an);
  if (!w) return base::fail(w.error());
  return {};
}

base::Result<void> FakeZ21::sendeKaputt(const net::Addr& an) {
  // The length is right but the check byte is not: 62 XOR 22 is 40, and 00 is sent.
  return sendeRoh(an, bytes({0x07, 0x00, 0x40, 0x00, 0x62, 0x22, 0x00}));
}

base::Result<void> FakeZ21::sendeVonZweitemSocket(const net::Addr& an, const std::string& b) {
  // Port 0 lets the system choose a free port, so the datagram comes from the station's address
  // but another port. It is not recorded.
  base::Result<net::PacketConnPtr> c = netz_.listenPacket(adresse_.ip + ":0");
  if (!c) return base::fail(c.error());
  base::Result<size_t> w = (*c)->writeTo(b, an);
  (void)(*c)->close();
  if (!w) return base::fail(w.error());
  return {};
}

// --- R-Bus feedback ---

namespace {
constexpr uint32_t kFlagRBus = 0x00000002;
}  // namespace

std::string FakeZ21::rbusSatzLocked(uint8_t gruppe) const {
  std::string d(1, static_cast<char>(gruppe));
  // Group 0 holds modules 1 to 10 and group 1 modules 11 to 20, one byte each.
  for (size_t i = 0; i < 10; ++i) d.push_back(static_cast<char>(rbus_[gruppe * 10 + i]));
  return satz(0x0080, d);
}

void FakeZ21::rbusKontakt(int64_t modul, int kontakt, bool belegt) {
  if (modul < 1 || modul > 20 || kontakt < 1 || kontakt > 8) return;
  std::vector<Ausgang> out;
  {
    base::MutexLock lock(mu_);
    uint8_t& b = rbus_[modul - 1];
    // Contact 3 of module 11 is bit 0x04 of byte 10, and the broadcast below then carries group 1.
    const uint8_t neu = static_cast<uint8_t>(belegt ? b | (1 << (kontakt - 1))
                                                    : b & ~(1 << (kontakt - 1)));
    // An unchanged contact causes no broadcast, so reporting the same state repeatedly is
    // harmless.
    if (neu == b) return;
    b = neu;
    rundrufLocked(kFlagRBus, rbusSatzLocked(static_cast<uint8_t>((modul - 1) / 10)), nullptr, out);
  }
  sende(std::move(out));
}

uint8_t FakeZ21::rbusByte(int64_t modul) const {
  base::MutexLock lock(mu_);
  // A module outside 1 to 20 reads as free.
  return modul >= 1 && modul <= 20 ? rbus_[modul - 1] : 0;
}

// --- CAN occupancy detectors ---

void FakeZ21::canMelder(uint16_t nid, uint16_t modul, uint8_t port, uint8_t typ, uint16_t wert1,
                        uint16_t wert2) {
  constexpr uint32_t kFlagCAN = 0x00080000;
  std::string d;
  for (uint16_t v : {nid, modul}) putLe16(d, v);
  d.push_back(static_cast<char>(port));
  d.push_back(static_cast<char>(typ));
  for (uint16_t v : {wert1, wert2}) putLe16(d, v);
  std::vector<Ausgang> out;
  {
    base::MutexLock lock(mu_);
    // The report is not stored: each call broadcasts, even with the same values, and a client that
    // subscribes later does not learn of it.
    rundrufLocked(kFlagCAN, satz(0x00C4, d), nullptr, out);
  }
  sende(std::move(out));
}

}  // namespace talvor::fakes
