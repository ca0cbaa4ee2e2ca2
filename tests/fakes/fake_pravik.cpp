/*
 * Answers each request to the simulated controller from an in-memory model and lets the write
 * commands change that model. FakeDravo carries the wire and calls back into two lambdas set in
 * the constructor: one looks up a per-command script, the other leads to antwort, which passes LED
 * requests on to ledAntwort. Node changes from the wire, the panel or a restart go through
 * stellen, which also sets output levels and notes when a node must fall back to 0. No timer runs
 * for that; zurueckfallen applies what is due whenever the model is next asked. Model and
 * fall-back times share mu_, which the private helpers expect to be held already.
 */
#include "fakes/fake_pravik.h"

namespace talvor::fakes {

namespace {

// Reads past the end give 0, so a short payload acts as if padded with zeros.
uint8_t b(std::string_view p, size_t i) { return i < p.size() ? static_cast<uint8_t>(p[i]) : 0; }

// The length goes into one byte, which limits a text to 255 bytes.
void text(std::vector<uint8_t>& out, const std::string& t) {
  out.push_back(static_cast<uint8_t>(t.size()));
  out.insert(out.end(), t.begin(), t.end());
}

// Packs four 10-bit channels into five bytes: the top two bits of each share the first byte, r
// highest, then come the four low bytes. r=1023, g=512, b=0, w=1 gives E0 FF 00 00 01.
void kanaele(std::vector<uint8_t>& out, const PravikPunkt& k) {
  out.push_back(static_cast<uint8_t>(((k.r >> 8) & 3) << 6 | ((k.g >> 8) & 3) << 4 |
                                     ((k.b >> 8) & 3) << 2 | ((k.w >> 8) & 3)));
  for (int v : {k.r, k.g, k.b, k.w}) out.push_back(static_cast<uint8_t>(v & 0xFF));
}

// The inverse of kanaele, reading five bytes from position i. The caller passes the time because
// it lies before the channels in some commands and after them in others.
PravikPunkt kanaeleLesen(std::string_view p, size_t i, int time) {
  const uint8_t h = b(p, i);
  return {time, ((h >> 6) & 3) << 8 | b(p, i + 1), ((h >> 4) & 3) << 8 | b(p, i + 2),
          ((h >> 2) & 3) << 8 | b(p, i + 3), (h & 3) << 8 | b(p, i + 4)};
}

}  // namespace

FakePravik::FakePravik(Optionen o) : uhr_(o.net ? o.net->clock() : base::realClock()) {
  FakeDravo::Optionen d;
  d.net = o.net;
  d.host = o.host;
  d.type = 9;
  d.major = o.major, d.minor = o.minor, d.patch = o.patch;
  d.bootloader = false;
  d.fremderHost = "";
  // These commands change the configuration and carry the guard, which is why antwort reads their
  // own fields from byte 2 on.
  d.geschuetzt = {0x65, 0x67, 0x69, 0x6F};
  d.antwort = [this](uint8_t cmd, std::string_view p) { return antwort(cmd, p); };
  // Returning nullopt leaves the request to the model; an entry in gestoert replaces the answer
  // for that command until a test removes it.
  d.anfrage = [this](uint8_t cmd, std::string_view) -> std::optional<DravoSkript> {
    std::lock_guard l(mu_);
    auto it = m_.gestoert.find(cmd);
    if (it == m_.gestoert.end()) return std::nullopt;
    return it->second;
  };
  m_.busse[0].live.assign(12, 0);
  m_.busse[0].gespeichert.assign(12, 0);
  m_.busse[1].live.assign(48, 0);
  m_.busse[1].gespeichert.assign(48, 0);
  // Created last, since its callbacks use the model and mu_ and may run as soon as the device
  // serves.
  dravo_ = std::make_unique<FakeDravo>(std::move(d));
}

// f runs with mu_ held and the mutex is not recursive, so f must not call back into modell, panel
// or neustart. Overdue fall-backs are not applied first, so f can still see a node's old state.
void FakePravik::mitModell(const std::function<void(PravikModell&)>& f) {
  std::lock_guard l(mu_);
  f(m_);
}

// Hands out a copy, which later requests do not change.
PravikModell FakePravik::modell() {
  std::lock_guard l(mu_);
  zurueckfallen();
  return m_;
}

void FakePravik::panel(int knoten, uint8_t aspekt) {
  std::lock_guard l(mu_);
  zurueckfallen();
  stellen(knoten, aspekt);
}

void FakePravik::neustart() {
  {
    std::lock_guard l(mu_);
    zurueck_.clear();
    for (size_t k = 0; k < m_.knoten.size(); ++k)
      if (m_.knoten[k].command != 0) stellen(static_cast<int>(k), 0);
  }
  // Called after mu_ is released, because the device's callbacks take the same lock.
  dravo_->trennen();
}

// Needs mu_ held. The mask keeps the index within the 256 nodes.
void FakePravik::stellen(int knoten, uint8_t aspekt) {
  PravikKnoten& k = m_.knoten[static_cast<size_t>(knoten) & 0xFF];
  const PravikKommandoTyp* typ = nullptr;
  for (const PravikKommandoTyp& t : m_.katalog)
    if (t.nr == k.command) typ = &t;
  // With 4 aspects a request for 9 shows 3. A command type the catalogue lacks has no limit, and
  // its outputs stay untouched.
  if (typ && typ->aspects > 0 && aspekt >= typ->aspects) aspekt = typ->aspects - 1;
  k.state = aspekt;
  if (typ && typ->outputs > 0) {
    const size_t ende = static_cast<size_t>(k.output) + typ->outputs;
    if (m_.pegel.size() < ende) m_.pegel.resize(ende, 0);
    for (size_t i = 0; i < typ->outputs; ++i) {
      // A single output is on for any aspect but 0; with several, just the one whose index equals
      // the aspect is on. Output 10 with three outputs and aspect 1 sets levels 10 to 12 to 0,
      // 255, 0.
      const bool an = typ->outputs == 1 ? aspekt != 0 : i == aspekt;
      m_.pegel[static_cast<size_t>(k.output) + i] = an ? 255 : 0;
    }
  }
  // The delay counts in steps of 20 ms, and 0 takes the model's default: 5 gives 100 ms. Setting
  // the node again restarts the time, and aspect 0 cancels it.
  if ((k.command == 7 || k.command == 170) && aspekt != 0)
    zurueck_[knoten] =
        uhr_.now().add(std::chrono::milliseconds(20 * (k.delay ? k.delay : m_.standardDelay)));
  else
    zurueck_.erase(knoten);
}

void FakePravik::zurueckfallen() {
  const base::Time jetzt = uhr_.now();
  for (auto it = zurueck_.begin(); it != zurueck_.end();) {
    // A deadline equal to the current time already counts as due.
    if (it->second.after(jetzt)) {
      ++it;
      continue;
    }
    const int knoten = it->first;
    // Erased before stellen runs, because stellen with aspect 0 erases the same key and would
    // otherwise invalidate the iterator this loop continues with.
    it = zurueck_.erase(it);
    stellen(knoten, 0);
  }
}

// The command is byte 1 of the raw packet and the payload starts at byte 3; shorter packets are
// skipped, which also keeps substr in range.
std::vector<std::string> FakePravik::anfragen(uint8_t cmd) const {
  std::vector<std::string> aus;
  for (const DravoEmpfang& e : dravo_->empfangen())
    if (e.raw.size() >= 3 && static_cast<uint8_t>(e.raw[1]) == cmd) aus.push_back(e.raw.substr(3));
  return aus;
}

// An empty vector is an answer without payload, while nullopt means that the model does not know
// the command.
std::optional<std::vector<uint8_t>> FakePravik::antwort(uint8_t cmd, std::string_view p) {
  std::lock_guard l(mu_);
  zurueckfallen();
  std::vector<uint8_t> a;
  // Bus numbers count from 1 on the wire. Any other number gives null, and the commands then
  // answer empty and change nothing.
  auto bus = [&](size_t i) -> PravikBus* {
    const uint8_t n = b(p, i);
    return n == 1 || n == 2 ? &m_.busse[n - 1] : nullptr;
  };
  // Writes carry the guard in bytes 0 and 1 (checked before this is called).
  switch (cmd) {
    case 0x60: {  // output levels
      const int erster = b(p, 0) << 8 | b(p, 1), anzahl = b(p, 2);
      // The whole table ignores the range asked for and starts with its two-byte size. Otherwise
      // exactly the requested count comes back, with 0 for outputs beyond the table.
      if (m_.pegelGanz) {
        a = {static_cast<uint8_t>(m_.pegel.size() >> 8), static_cast<uint8_t>(m_.pegel.size())};
        a.insert(a.end(), m_.pegel.begin(), m_.pegel.end());
      } else {
        a = {0, static_cast<uint8_t>(anzahl)};
        for (int i = 0; i < anzahl; ++i) {
          const size_t o = static_cast<size_t>(erster + i);
          a.push_back(o < m_.pegel.size() ? m_.pegel[o] : 0);
        }
      }
      return a;
    }
    case 0x61:
      a.push_back(static_cast<uint8_t>(m_.katalog.size()));
      for (const PravikKommandoTyp& k : m_.katalog)
        a.insert(a.end(), {k.nr, k.aspects, k.outputs, k.category});
      return a;
    case 0x62:
      for (const PravikKommandoTyp& k : m_.katalog)
        if (k.nr == b(p, 0)) text(a, k.text);
      return a;
    case 0x63: {
      PravikBus* x = bus(0);
      if (!x) return a;
      // A single length, that of the live bytes, precedes both lists.
      a.push_back(static_cast<uint8_t>(x->live.size()));
      a.insert(a.end(), x->live.begin(), x->live.end());
      a.insert(a.end(), x->gespeichert.begin(), x->gespeichert.end());
      return a;
    }
    case 0x64:
      return std::vector<uint8_t>{m_.flags, m_.schaltKonfig, m_.schaltInit};
    case 0x65:
      m_.flags = b(p, 2), m_.schaltKonfig = b(p, 3), m_.standardDelay = b(p, 4),
      m_.schaltInit = b(p, 5);
      return a;
    case 0x66:
      // Two bytes, then four for each of the 256 nodes, free ones included: 1026 bytes in all.
      a = {m_.standardDelay, 0};
      for (const PravikKnoten& k : m_.knoten)
        a.insert(a.end(), {static_cast<uint8_t>(k.output >> 8), static_cast<uint8_t>(k.output),
                           k.command, k.delay});
      return a;
    case 0x67: {
      // The node's address comes last, in byte 7. Name and state are kept, and the output levels
      // do not move until the node is next set.
      PravikKnoten& k = m_.knoten[b(p, 7)];
      k.output = b(p, 3) << 8 | b(p, 4), k.command = b(p, 5), k.delay = b(p, 6);
      return a;
    }
    case 0x69:
      // Changes the stored bytes alone; live keeps its content, so the two can differ afterwards.
      if (PravikBus* x = bus(2)) x->gespeichert.assign(p.begin() + 4, p.end());
      return a;
    case 0x6A:
      a.push_back(0);
      for (const PravikKnoten& k : m_.knoten) a.push_back(k.state);
      return a;
    case 0x6C:
      stellen(b(p, 1), b(p, 2));
      return a;
    case 0x6E:
      a = {m_.dimmGlobal, static_cast<uint8_t>(m_.dimm.size())};
      a.insert(a.end(), m_.dimm.begin(), m_.dimm.end());
      return a;
    case 0x6F:
      m_.dimmGlobal = b(p, 2);
      // Triples of output high byte, output low byte and value start at byte 4, so the second one
      // lies in bytes 7 to 9. The table grows to the highest output named.
      for (size_t i = 0; i < b(p, 3); ++i) {
        const size_t o = static_cast<size_t>(b(p, 4 + 3 * i) << 8 | b(p, 5 + 3 * i));
        if (o >= m_.dimm.size()) m_.dimm.resize(o + 1);
        m_.dimm[o] = b(p, 6 + 3 * i);
      }
      return a;
    case 0x70:
      m_.knoten[b(p, 0)].name = std::string(p.substr(2, b(p, 1)));
      return a;
    case 0x71: {
      const size_t n = b(p, 0);
      a.push_back(static_cast<uint8_t>(n));
      for (size_t i = 0; i < n; ++i) text(a, m_.knoten[b(p, 1 + i)].name);
      return a;
    }
    case 0x72:
      if (PravikBus* x = bus(0)) x->modulNamen[b(p, 1)] = std::string(p.substr(3, b(p, 2)));
      return a;
    case 0x73:
      if (PravikBus* x = bus(0))
        if (auto it = x->namen.find(b(p, 1)); it != x->namen.end()) text(a, it->second);
      return a;
    case 0x74:
      // An address without an LED entry gets one with default values here.
      return ledAntwort(m_.led[b(p, 0)], p);
    case 0x76:
      m_.tempo = b(p, 0);
      // Tempo 0 leaves tempoGemerkt at the last nonzero value, and 0x78 reports both.
      if (m_.tempo) m_.tempoGemerkt = m_.tempo;
      return a;
    case 0x77:
      m_.ticks = b(p, 0) << 8 | b(p, 1);
      return a;
    case 0x78:
      return std::vector<uint8_t>{static_cast<uint8_t>(m_.ticks >> 8),
                                  static_cast<uint8_t>(m_.ticks), m_.tempo, m_.tempoGemerkt};
    default:
      return std::nullopt;
  }
}

// Byte 0 of p is the node, already used by the caller, and byte 1 the subcommand. An unknown
// subcommand is answered empty, not refused.
std::optional<std::vector<uint8_t>> FakePravik::ledAntwort(PravikLED& l, std::string_view p) {
  std::vector<uint8_t> a;
  const uint8_t sub = b(p, 1);
  switch (sub) {
    case 0x81: {
      PravikPunkt k = kanaeleLesen(p, 2, 0);
      l.kanaele = {k.r, k.g, k.b, k.w};
      return a;
    }
    case 0xFF:
      return std::vector<uint8_t>{0, l.firmware[0], l.firmware[1], l.firmware[2]};
    case 0xF2:
      a.assign(l.effekte.begin(), l.effekte.end());
      // Byte 3 is among those 0x87 writes, so a comparison with the written values fails.
      if (l.effekteVerfaelschen) a[3] = static_cast<uint8_t>(a[3] + 1);
      return a;
    case 0x87:
      // Stored in the read answer's layout: bytes 1–7 and 9–11.
      for (size_t i = 0; i < 7; ++i) l.effekte[1 + i] = b(p, 3 + i);
      for (size_t i = 0; i < 3; ++i) l.effekte[9 + i] = b(p, 11 + i);
      return a;
    case 0xF3:
      if (l.startStumm) return a;
      a = {0, static_cast<uint8_t>(l.start.time >> 8), static_cast<uint8_t>(l.start.time)};
      kanaele(a, l.start);
      return a;
    case 0x88:
      l.start = kanaeleLesen(p, 4, b(p, 2) << 8 | b(p, 3));
      return a;
    case 0xF1: {
      const auto& k = l.kurven[b(p, 2) & 0x0F];
      // The point count sits in the high nibble, so it can express up to 15 points.
      a = {0, static_cast<uint8_t>(k.second.size() << 4), 0};
      text(a, k.first);
      return a;
    }
    case 0xF0: {
      const auto& k = l.kurven[b(p, 2) & 0x0F].second;
      // Byte 2 holds the curve in its low nibble and the point in its high one: 0x21 is curve 1,
      // point index 2. A point past the end reads as all zeros.
      const size_t i = b(p, 2) >> 4;
      const PravikPunkt x = i < k.size() ? k[i] : PravikPunkt{};
      a = {0, 0, static_cast<uint8_t>(x.time >> 8), static_cast<uint8_t>(x.time)};
      kanaele(a, x);
      return a;
    }
    case 0x83: {
      auto& k = l.kurven[b(p, 2) & 0x0F].second;
      const size_t i = b(p, 2) >> 4;
      // Points may arrive in any order; gaps are filled with zero points until they are written.
      if (k.size() <= i) k.resize(i + 1);
      k[i] = kanaeleLesen(p, 3, b(p, 8) << 8 | b(p, 9));
      return a;
    }
    case 0x84: {
      auto& k = l.kurven[b(p, 2) & 0x0F];
      // Sets the final length: surplus points of an earlier, longer curve are dropped, missing
      // ones become zero points.
      k.second.resize(b(p, 2) >> 4);
      k.first = std::string(p.substr(5, b(p, 4)));
      return a;
    }
    default:
      return a;
  }
}

}  // namespace talvor::fakes
