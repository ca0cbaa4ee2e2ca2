/*
 * Plays the station's side of the wire over TCP: bytes from a client become telegrams, a telegram
 * changes the station model, and answers go back as frames. One task accepts; each accepted client
 * then gets a reading task, which cuts frames and runs behandeln (script first, then antworten),
 * and a writing task, which empties that client's queue. The model, the client list and the log
 * share mu_. Sending goes through an(), which logs under mu_ itself, so state is copied out under
 * the lock and frames, layout calls and script calls follow after it.
 */
#include "fakes/fake_xpressnet.h"

#include <array>

#include "base/select.h"

namespace talvor::fakes {

// Shared by the client's two tasks and by delayed answers, so it outlives its entry in clients_.
// Answers wait in raus until the writing task takes them, so a slow reader on the far side does
// not hold up whoever sends.
struct FakeXpressNet::Client {
  int id = 0;
  net::ConnPtr conn;
  base::Chan<Bytes> raus = base::Chan<Bytes>::make(256);
};

namespace {

uint8_t xorAller(const FakeXpressNet::Bytes& t) {
  uint8_t x = 0;
  for (uint8_t b : t) x ^= b;
  return x;
}

// Translates the drive command's mode byte into the one a locomotive query answers; 0x13 falls to
// the default, 4.
uint8_t modusFuerInfo(uint8_t modus) {
  switch (modus) {
    case 0x10:
      return 0;
    case 0x11:
      return 1;
    case 0x12:
      return 2;
    default:
      return 4;
  }
}

// Drops the two top bits, which mark a long address: C3 E8 gives 3 * 256 + 232 = 1000.
int adresseAus(uint8_t hoch, uint8_t tief) { return ((hoch & 0x3F) << 8) | tief; }

}  // namespace

// The check byte covers the telegram only, not FF and the lead byte: 61 01 with lead FD becomes FF
// FD 61 01 60.
FakeXpressNet::Bytes FakeXpressNet::rahmen(uint8_t lead, const Bytes& t) {
  Bytes b{0xFF, lead};
  b.insert(b.end(), t.begin(), t.end());
  b.push_back(xorAller(t));
  return b;
}

FakeXpressNet::FakeXpressNet(net::Network& netz, std::string adresse)
    : netz_(netz), uhr_(netz.clock()) {
  // Without a listener no test could go on, so a failure ends the program. The address is read
  // back from the listener because port 0 asks for a free one.
  auto l = netz_.listen(adresse);
  if (!l) std::abort();
  listener_ = *l;
  adresse_ = listener_->addr().toString();
  port_ = listener_->addr().port;
  // Comes last, since the task uses the listener and the members set above.
  aufgaben_.go([this](base::Context) { annehmen(); });
}

FakeXpressNet::~FakeXpressNet() {
  {
    // Setting zu_ under the lock splits the clients in two groups: those already in clients_ are
    // closed by trenneAlle below, a later one is closed by annehmen. The timers are stopped
    // because their callbacks use this object.
    std::lock_guard lock(mu_);
    zu_ = true;
    for (const base::Timer& t : wecker_) t.stop();
  }
  (void)listener_->close();
  trenneAlle();
  aufgaben_.stop();
}

void FakeXpressNet::annehmen() {
  for (;;) {
    auto c = listener_->accept();
    if (!c) return;
    auto cl = std::make_shared<Client>();
    cl->conn = *c;
    {
      std::lock_guard lock(mu_);
      // Checked under the same lock as the insertion, or a client could slip in after trenneAlle
      // has taken its list.
      if (zu_) {
        (void)(*c)->close();
        return;
      }
      // Ids start at 1 and are not reused: 0 stays free for "nobody" and -1 for the handheld, and
      // a locomotive last driven by a client that has left finds no one in clients_.
      cl->id = ++naechster_;
      clients_[cl->id] = cl;
    }
    aufgaben_.go([this, cl](base::Context) { lesen(cl); });
    aufgaben_.go([this, cl](base::Context) { schreiben(cl); });
  }
}

// Ends when lesen closes the queue or when a write fails.
void FakeXpressNet::schreiben(std::shared_ptr<Client> c) {
  for (;;) {
    std::optional<Bytes> b = c->raus.recv();
    if (!b) return;
    if (!c->conn->write(std::string_view(reinterpret_cast<const char*>(b->data()), b->size())))
      return;
  }
}

// TCP keeps no frame borders, so bytes gather in puffer: one read may bring part of a frame or
// several frames.
void FakeXpressNet::lesen(std::shared_ptr<Client> c) {
  Bytes puffer;
  std::array<char, 1024> buf{};
  for (;;) {
    auto n = c->conn->read(buf);
    if (!n) break;
    puffer.insert(puffer.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    for (;;) {
      size_t i = 0;
      // Skips anything before the next FF FE, so the reader finds its place again after stray
      // bytes.
      while (i < puffer.size() &&
             !(puffer[i] == 0xFF && i + 1 < puffer.size() && puffer[i + 1] == 0xFE))
        ++i;
      // An FF at the very end may be the first half of a start mark whose FE comes with the next
      // read, so it stays.
      if (i == puffer.size() && !puffer.empty() && puffer.back() == 0xFF) --i;
      puffer.erase(puffer.begin(), puffer.begin() + static_cast<std::ptrdiff_t>(i));
      if (puffer.size() < 4) break;
      // The header's low nibble counts the data bytes; FF, FE, the header and the check byte add
      // 4. For FF FE 21 24 05 that is 1 + 4 = 5.
      const size_t len = (puffer[2] & 0x0F) + 4;
      if (puffer.size() < len) break;
      const Bytes ganz(puffer.begin(), puffer.begin() + static_cast<std::ptrdiff_t>(len));
      puffer.erase(puffer.begin(), puffer.begin() + static_cast<std::ptrdiff_t>(len));
      // Logged before the check, so a telegram with a wrong check byte still shows up in
      // protokoll() and empfangen().
      merke(ganz, c->id, true);
      const Bytes t(ganz.begin() + 2, ganz.end() - 1);
      if (xorAller(t) != ganz.back()) continue;
      behandeln(c, t);
    }
  }
  {
    // Leaves the map first, so later broadcasts no longer pick this client; closing the queue then
    // ends schreiben.
    std::lock_guard lock(mu_);
    clients_.erase(c->id);
  }
  c->raus.closeOnce();
  (void)c->conn->close();
}

// Locks mu_, which is not recursive: neither this nor an() may be called with mu_ held.
void FakeXpressNet::merke(const Bytes& b, int client, bool empfangen) {
  std::lock_guard lock(mu_);
  // A long-running station program keeps the newer half.
  if (protokoll_.size() >= kMaxProtokoll)
    protokoll_.erase(protokoll_.begin(),
                     protokoll_.begin() + static_cast<std::ptrdiff_t>(kMaxProtokoll / 2));
  protokoll_.push_back({b, client, empfangen, uhr_.now()});
}

// The log entry is made on queueing, not on writing, so it does not prove that the client got the
// frame.
void FakeXpressNet::an(const std::shared_ptr<Client>& c, const Bytes& roh) {
  merke(roh, c->id, false);
  (void)c->raus.offer(roh, base::Offer::reportFull);
}

void FakeXpressNet::anAlle(const Bytes& roh) {
  std::vector<std::shared_ptr<Client>> alle;
  {
    // Copies the pointers because an() needs mu_ itself; the copies also keep a client alive that
    // leaves meanwhile.
    std::lock_guard lock(mu_);
    for (auto& [id, c] : clients_) alle.push_back(c);
  }
  for (auto& c : alle) an(c, roh);
}

void FakeXpressNet::behandeln(const std::shared_ptr<Client>& c, const Bytes& t) {
  Skript s;
  bool still = false;
  {
    std::lock_guard lock(mu_);
    s = skript_;
    still = stumm_;
    // Counted before the silence check and the script, so a reset counts even when nothing answers
    // it.
    if (t.size() == 2 && t[0] == 0x21 && t[1] == 0x28) ++resets_;
  }
  if (still) return;
  std::optional<Antwort> a;
  // Runs on a copy and without the lock, so a script may call the fake's own methods. While the
  // station is silent it is not asked at all.
  if (s) a = s(t, c->id);
  if (!a) {
    antworten(c, t);
    return;
  }
  // Holds its own copies of the client and the answer, because a timer may run it long after this
  // call has returned.
  auto ausfuehren = [this, c, a = *a] {
    if (!a.roh.empty()) an(c, a.roh);
    for (const Bytes& x : a.telegramme) an(c, rahmen(0xFE, x));
    if (a.trennen) (void)c->conn->close();
  };
  if (a->verzoegerung > base::Duration::zero()) {
    base::Timer t = uhr_.afterFunc(a->verzoegerung, ausfuehren);
    std::lock_guard lock(mu_);
    wecker_.push_back(t);
  } else
    ausfuehren();
}

// Tries the commands in turn; what matches none falls through to 61 82 at the end. A telegram has
// at least its header byte here, as lesen passes on no shorter one.
void FakeXpressNet::antworten(const std::shared_ptr<Client>& c, const Bytes& t) {
  const uint8_t k = t[0];
  // Counts from the byte after the header and gives -1 past the end, so a telegram that is too
  // short matches no command.
  auto d = [&](size_t i) -> int { return i + 1 < t.size() ? t[i + 1] : -1; };
  auto direkt = [&](const Bytes& x) { an(c, rahmen(0xFE, x)); };
  if (k == 0xF1 && d(0) == 0x01) return direkt({0xF2, 0x01, 0x00});
  if (k == 0xF1 && d(0) == 0x02) {
    uint8_t v;
    {
      std::lock_guard lock(mu_);
      v = ifVersion_;
    }
    return direkt({0xF2, 0x02, v});
  }
  if (k == 0x21 && d(0) == 0x21) {
    uint8_t v, kennung;
    {
      std::lock_guard lock(mu_);
      v = zVersion_;
      kennung = zKennung_;
    }
    return direkt({0x63, 0x21, v, kennung});
  }
  if (k == 0x21 && d(0) == 0x24) return direkt({0x62, 0x22, status()});
  // behandeln has already counted it; the station sends no answer.
  if (k == 0x21 && d(0) == 0x28) return;
  if (k == 0x21 && (d(0) == 0x80 || d(0) == 0x81)) {
    const bool ein = d(0) == 0x81;
    {
      std::lock_guard lock(mu_);
      // Power on clears all bits. Power off sets 0x01 and ends service mode but keeps an emergency
      // stop: 0x0A becomes 0x03.
      status_ = ein ? uint8_t{0} : static_cast<uint8_t>((status_ | 0x01) & ~0x08);
    }
    anAlle(rahmen(0xFD, {0x61, static_cast<uint8_t>(ein ? 0x01 : 0x00)}));
    if (auto g = gleis()) g->strom(ein);
    return;
  }
  if (k == 0x80 && t.size() == 1) {
    {
      std::lock_guard lock(mu_);
      status_ |= 0x02;
    }
    anAlle(rahmen(0xFD, {0x81, 0x00}));
    if (auto g = gleis()) g->nothalt();
    return;
  }
  // LR101 feedback modules 1…128 at the address bytes 0…127: 42 AA 8N answers 42 AA 0 10 N ZZZZ.
  if (k == 0x42 && t.size() == 3 && t[1] <= 127 && (t[2] & 0xFE) == 0x80) {
    const bool oben = t[2] & 0x01;
    uint8_t bild;
    {
      std::lock_guard lock(mu_);
      // A module not set before starts with all inputs off.
      bild = melder_[t[1]];
    }
    return direkt({0x42, t[1], melderByte(bild, oben)});
  }
  // Accessory decoders: 52 DA BB for wires 0…1023; 53 HI LO BB from version 3.8 on.
  const bool kurz = k == 0x52 && t.size() == 3;
  // A first byte of at most 1 limits the decoder to 511 and so the wire to 2047.
  const bool weit = k == 0x53 && t.size() == 4 && t[1] <= 1;
  if ((kurz || weit) && (t.back() & 0xF0) == 0x80) {
    const int decoder = kurz ? t[1] : (t[1] << 8) | t[2];
    const uint8_t bb = t.back();
    // Bits 1 and 2 pick one of the decoder's four wires, bit 0 the output, bit 3 on or off: 52 05
    // 8B is wire 5 * 4 + 1 = 21, output 1, on.
    const int draht = decoder * 4 + ((bb >> 1) & 0x03);
    {
      std::lock_guard lock(mu_);
      if (weit && zVersion_ < 0x38) return direkt({0x61, 0x82});
      ausgaenge_[{draht, bb & 0x01}] = (bb & 0x08) != 0;
    }
    direkt({0x01, 0x04});
    if (auto g = gleis()) g->schalten(draht, bb & 0x01, (bb & 0x08) != 0);
    return;
  }
  if (k == 0xE4 && t.size() == 5) {
    const uint8_t art = t[1];
    const int adr = adresseAus(t[2], t[3]);
    const uint8_t wert = t[4];
    const bool fahrt = art >= 0x10 && art <= 0x13;
    const bool gruppe = (art >= 0x20 && art <= 0x23) || art == 0x28;
    if (fahrt || gruppe) {
      std::shared_ptr<Client> vorher;
      Lok neu;
      {
        std::lock_guard lock(mu_);
        // An address not seen before gets a default entry here.
        Lok& l = loks_[adr];
        if (fahrt) {
          l.modus = art;
          l.fahrt = wert;
        } else {
          struct G {
            uint8_t art;
            int erste, breite;
          };
          // Command, first function and number of functions. With 0x21 and the value 0x05 the mask
          // is 0x1E0, and F5 and F7 go on while F6 and F8 go off; functions outside the mask keep
          // their state.
          const G gs[] = {{0x21, 5, 4}, {0x22, 9, 4}, {0x23, 13, 8}, {0x28, 21, 8}};
          if (art == 0x20) {
            // This group has F0 in bit 4 and F1–F4 in bits 0–3, so it needs its own shift: 0x11
            // sets F0 and F1, stored as 0x03.
            l.funktionen = (l.funktionen & ~0x1Fu) | ((wert >> 4) & 1u) | ((wert & 0x0Fu) << 1);
          }
          for (const G& g : gs)
            if (g.art == art) {
              const uint32_t m = ((1u << g.breite) - 1) << g.erste;
              l.funktionen = (l.funktionen & ~m) | ((uint32_t{wert} << g.erste) & m);
            }
        }
        // Only another client that is still connected is told. The handheld's -1 is in no map
        // entry, so it is passed over.
        if (l.zuletzt != 0 && l.zuletzt != c->id) {
          auto it = clients_.find(l.zuletzt);
          if (it != clients_.end()) vorher = it->second;
        }
        l.zuletzt = c->id;
        neu = l;
      }
      direkt({0x01, 0x04});
      if (vorher) an(vorher, rahmen(0xFE, {0xE3, 0x40, t[2], t[3]}));
      // Function groups change the table but do not reach the layout.
      if (auto g = gleis(); g && fahrt) g->fahren(adr, neu);
      return;
    }
  }
  if (k == 0xE3 && t.size() == 4 && (d(0) == 0x00 || d(0) == 0x09)) {
    const int adr = adresseAus(t[2], t[3]);
    Lok l;
    {
      std::lock_guard lock(mu_);
      // Even a query creates the entry, so the address then appears in loks().
      l = loks_[adr];
    }
    if (d(0) == 0x00) {
      uint8_t m = modusFuerInfo(l.modus);
      // Also set after the handheld drove, since -1 is neither 0 nor a client's id.
      if (l.zuletzt != 0 && l.zuletzt != c->id) m |= 0x08;
      const uint8_t a =
          static_cast<uint8_t>(((l.funktionen & 1u) << 4) | ((l.funktionen >> 1) & 0x0F));
      const uint8_t b = static_cast<uint8_t>((l.funktionen >> 5) & 0xFF);
      return direkt({0xE4, m, l.fahrt, a, b});
    }
    return direkt({0xE3, 0x52, static_cast<uint8_t>((l.funktionen >> 13) & 0xFF),
                   static_cast<uint8_t>((l.funktionen >> 21) & 0xFF)});
  }
  // Programming track, direct mode.
  const bool progLesen = k == 0x22 && t.size() == 3 && t[1] >= 0x18 && t[1] <= 0x1B;
  const bool progSchreiben = k == 0x23 && t.size() == 4 && t[1] >= 0x1C && t[1] <= 0x1F;
  if (progLesen || progSchreiben) {
    const int hoch = t[1] - (progLesen ? 0x18 : 0x1C);
    // The command byte carries the CV's two high bits: 22 19 04 is CV 1 * 256 + 4 = 260.
    int cv = hoch * 256 + t[2];
    if (cv == 0) cv = 1024;
    {
      std::lock_guard lock(mu_);
      // Only remembered here; the decoder table is read or written when 21 10 asks for the result.
      // It stays until the next command, so the result can be asked for again.
      prog_ = progBefehl{cv, progSchreiben, progSchreiben ? t[3] : uint8_t{0}};
      // Replaces the whole status, so an emergency stop bit is gone too.
      status_ = 0x09;
    }
    direkt({0x01, 0x04});
    return anAlle(rahmen(0xFD, {0x61, 0x02}));
  }
  if (k == 0x21 && d(0) == 0x10) {
    Bytes antwort;
    {
      std::lock_guard lock(mu_);
      if (!prog_) {
        antwort = {0x61, 0x82};
      } else if (progBelegt_ > 0) {
        --progBelegt_;
        antwort = {0x61, 0x1F};
      } else if (progMeldung_) {
        antwort = {0x61, *progMeldung_};
      } else {
        // Reached only when neither progBelegt_ nor progMeldung_ answered first, so a write
        // reported as failed leaves the table as it was. A write also adds a CV the decoder
        // lacked.
        if (prog_->schreiben) decoder_[prog_->cv] = prog_->wert;
        auto it = decoder_.find(prog_->cv);
        // Back to the wire form: CV 1024 goes out as 14 00, CV 260 as 15 04.
        const int cv = prog_->cv == 1024 ? 0 : prog_->cv;
        if (it == decoder_.end())
          antwort = {0x61, 0x13};
        else
          antwort = {0x63, static_cast<uint8_t>(0x14 + (cv >> 8)), static_cast<uint8_t>(cv & 0xFF),
                     it->second};
      }
    }
    return direkt(antwort);
  }
  // Main track: E6 30 AH AL EC+C N D writes, E4+C N 00 asks for a read-back.
  if (k == 0xE6 && t.size() == 7 && t[1] == 0x30 &&
      ((t[4] & 0xFC) == 0xE4 || (t[4] & 0xFC) == 0xEC)) {
    const int adr = adresseAus(t[2], t[3]);
    // On the main track the wire counts CVs from 0: EC 07 is CV 8, ED 00 is CV 257.
    const int cv = (t[4] & 0x03) * 256 + t[5] + 1;
    {
      std::lock_guard lock(mu_);
      if ((t[4] & 0xFC) == 0xE4) {
        // Keeps the address bytes as sent, because the answer to 21 27 repeats them.
        pomLesen_ = std::pair{Bytes{t[2], t[3]}, cv};
      } else if (auto it = railcom_.find(adr); it != railcom_.end()) {
        it->second[cv] = t[6];
      }
    }
    return direkt({0x01, 0x04});
  }
  if (k == 0x21 && d(0) == 0x27) {
    Bytes antwort{0x64, 0x24, 0x00, 0x00, 0x00};
    {
      std::lock_guard lock(mu_);
      // Looks the value up at the time of asking, so a write after the read request already shows.
      // find() keeps a query from creating a table.
      if (pomLesen_) {
        const Bytes& a = pomLesen_->first;
        auto lok = railcom_.find(adresseAus(a[0], a[1]));
        if (lok != railcom_.end())
          if (auto it = lok->second.find(pomLesen_->second); it != lok->second.end())
            antwort = {0x64, 0x24, a[0], a[1], it->second};
      }
    }
    return direkt(antwort);
  }
  direkt({0x61, 0x82});
}

// An empty function brings the normal answers back.
void FakeXpressNet::skript(Skript s) {
  std::lock_guard lock(mu_);
  skript_ = std::move(s);
}

void FakeXpressNet::stumm(bool an) {
  std::lock_guard lock(mu_);
  stumm_ = an;
}

// Goes out even while the station is silent, as stumm only stops answers to received telegrams.
void FakeXpressNet::rundruf(const Bytes& t) { anAlle(rahmen(0xFD, t)); }

void FakeXpressNet::senden(int client, const Bytes& roh) {
  if (client == 0) return anAlle(roh);
  std::shared_ptr<Client> c;
  {
    std::lock_guard lock(mu_);
    auto it = clients_.find(client);
    if (it == clients_.end()) return;
    c = it->second;
  }
  an(c, roh);
}

// Only closes the connections; each client leaves the map in its own reading task, so
// verbindungen() may count it a little longer.
void FakeXpressNet::trenneAlle() {
  std::vector<std::shared_ptr<Client>> alle;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, c] : clients_) alle.push_back(c);
  }
  for (auto& c : alle) (void)c->conn->close();
}

std::vector<FakeXpressNet::Eintrag> FakeXpressNet::protokoll() {
  std::lock_guard lock(mu_);
  return protokoll_;
}

// Cuts off the two lead bytes and the check byte. Telegrams that merke has dropped from a full log
// are missing.
std::vector<FakeXpressNet::Bytes> FakeXpressNet::empfangen() {
  std::vector<Bytes> r;
  for (const Eintrag& e : protokoll())
    if (e.empfangen && e.bytes.size() >= 4) r.emplace_back(e.bytes.begin() + 2, e.bytes.end() - 1);
  return r;
}

size_t FakeXpressNet::resets() {
  std::lock_guard lock(mu_);
  return resets_;
}

size_t FakeXpressNet::verbindungen() {
  std::lock_guard lock(mu_);
  return clients_.size();
}

void FakeXpressNet::handregler(int adresse, int stufen, uint8_t fahrt) {
  const uint8_t modus = stufen == 14 ? 0x10 : stufen == 27 ? 0x11 : stufen == 28 ? 0x12 : 0x13;
  std::shared_ptr<Client> vorher;
  Lok neu;
  {
    std::lock_guard lock(mu_);
    Lok& l = loks_[adresse];
    l.modus = modus;
    l.fahrt = fahrt;
    auto it = clients_.find(l.zuletzt);
    if (it != clients_.end()) vorher = it->second;
    // Not 0, so that queries from any client now show the locomotive as driven by another.
    l.zuletzt = -1;
    neu = l;
  }
  if (auto g = gleis()) g->fahren(adresse, neu);
  // Addresses from 100 on carry the mark 0xC0: 1000 goes out as C3 E8, 99 as 00 63.
  const uint8_t hoch = static_cast<uint8_t>(adresse < 100 ? 0 : (adresse >> 8) | 0xC0);
  if (vorher) an(vorher, rahmen(0xFE, {0xE3, 0x40, hoch, static_cast<uint8_t>(adresse & 0xFF)}));
}

// Replaces the whole entry, including who drove last, and tells neither clients nor layout.
void FakeXpressNet::setzeLok(int adresse, Lok l) {
  std::lock_guard lock(mu_);
  loks_[adresse] = l;
}

// Creates a default entry for an unknown address.
FakeXpressNet::Lok FakeXpressNet::lok(int adresse) {
  std::lock_guard lock(mu_);
  return loks_[adresse];
}

// Sets the bits without a broadcast; clients learn of them only by asking.
void FakeXpressNet::setzeStatus(uint8_t s) {
  std::lock_guard lock(mu_);
  status_ = s;
}

uint8_t FakeXpressNet::status() {
  std::lock_guard lock(mu_);
  return status_;
}

void FakeXpressNet::setzeZentrale(uint8_t version, uint8_t kennung) {
  std::lock_guard lock(mu_);
  zVersion_ = version;
  zKennung_ = kennung;
}

void FakeXpressNet::setzeInterface(uint8_t version) {
  std::lock_guard lock(mu_);
  ifVersion_ = version;
}

// With the image 0xA5 the upper half gives 0x5A and the lower half 0x45.
uint8_t FakeXpressNet::melderByte(uint8_t bild, bool oben) {
  return static_cast<uint8_t>(0x40 | (oben ? 0x10 : 0) | (oben ? bild >> 4 : bild & 0x0F));
}

// Inputs out of range are ignored. Input 6 of module 3, the first one on there, has mask 0x20 and
// is broadcast as 42 02 52.
void FakeXpressNet::melder(int modul, int eingang, bool an) {
  if (modul < 1 || modul > 128 || eingang < 1 || eingang > 8) return;
  const auto adresse = static_cast<uint8_t>(modul - 1);
  const auto maske = static_cast<uint8_t>(1u << (eingang - 1));
  uint8_t bild;
  {
    std::lock_guard lock(mu_);
    uint8_t& b = melder_[adresse];
    const uint8_t vorher = b;
    b = an ? (b | maske) : (b & ~maske);
    // Setting an input to the state it already has sends nothing.
    if (b == vorher) return;
    bild = b;
  }
  rundruf({0x42, adresse, melderByte(bild, eingang > 4)});
}

bool FakeXpressNet::ausgang(int draht, int ausgang) {
  std::lock_guard lock(mu_);
  auto it = ausgaenge_.find({draht, ausgang});
  return it != ausgaenge_.end() && it->second;
}

}  // namespace talvor::fakes

namespace talvor::fakes {

std::map<int, FakeXpressNet::Lok> FakeXpressNet::loks() {
  std::lock_guard lock(mu_);
  return loks_;
}

// Held weakly: the station does not keep the layout alive, and its owner may let it go at any
// time.
void FakeXpressNet::gleisAnschliessen(std::weak_ptr<FakeXpressNetGleis> gleis) {
  std::lock_guard lock(mu_);
  gleis_ = std::move(gleis);
}

// The returned pointer keeps the layout alive during the call made through it; it is null without
// a layout, so callers test it.
std::shared_ptr<FakeXpressNetGleis> FakeXpressNet::gleis() {
  std::lock_guard lock(mu_);
  return gleis_.lock();
}

void FakeXpressNet::decoderCV(int cv, uint8_t wert) {
  std::lock_guard lock(mu_);
  decoder_[cv] = wert;
}

std::optional<uint8_t> FakeXpressNet::decoderWert(int cv) {
  std::lock_guard lock(mu_);
  auto it = decoder_.find(cv);
  if (it == decoder_.end()) return std::nullopt;
  return it->second;
}

// Each 21 10 after a programming command uses up one; a new number replaces what is left.
void FakeXpressNet::progBelegt(int mal) {
  std::lock_guard lock(mu_);
  progBelegt_ = mal;
}

void FakeXpressNet::progMeldung(std::optional<uint8_t> meldung) {
  std::lock_guard lock(mu_);
  progMeldung_ = meldung;
}

void FakeXpressNet::railcomCV(int adresse, int cv, uint8_t wert) {
  std::lock_guard lock(mu_);
  railcom_[adresse][cv] = wert;
}

std::optional<uint8_t> FakeXpressNet::railcomWert(int adresse, int cv) {
  std::lock_guard lock(mu_);
  auto lok = railcom_.find(adresse);
  if (lok == railcom_.end()) return std::nullopt;
  auto it = lok->second.find(cv);
  if (it == lok->second.end()) return std::nullopt;
  return it->second;
}

}  // namespace talvor::fakes
