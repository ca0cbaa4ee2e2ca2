// The analog tap on a station's held stream and its connection: the tap feeds the station's
// analog records to the connection's reader, hides the station's own events of analog loco
// numbers, hands up the driver's reports of the output in their place, and reads the status
// with GET requests once registered, whenever the reader asks, and every 2 s while polled.
#include <algorithm>
#include <atomic>

#include "base/rand.h"
#include "base/select.h"
#include "sirdal/drivers/ostrel/diagnose.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::sirdal::drivers::ostrel {

using namespace std::chrono_literals;

namespace {

constexpr base::Duration kGetFrist = 500ms;
constexpr base::Duration kAbrufTakt = 2s;
constexpr base::Duration kAbrufMindest = 250ms;
// Limits the repeats when the station keeps answering but the reader still wants a GET.
constexpr int kLesenDurchlaeufe = 3;

struct analogGelesen {
  base::Result<dravo::Packet> paket;
};

// A drive packet of exactly record length carries a status record too, so it goes to the reader
// like an answer to the analog command.
bool analogPaket(const dravo::Packet& p) {
  return p.Cmd == kCmdAnalog || (p.Cmd == kCmdFahren && p.Payload.size() == kAnalogRecordLaenge);
}

// Wraps the held stream. A pump task reads the inner stream, and Read merges its packets with the
// driver's own reports from synth, so that a report reaches the owner even while the station is
// silent.
class analogStrom : public packetStream {
 public:
  analogStrom(std::shared_ptr<packetStream> innen, Driver& d, std::shared_ptr<analogVerbindung> v,
              int port)
      : innen_(std::move(innen)), d_(d), v_(std::move(v)), port_(port) {}

  base::Result<void> Send(uint8_t cmd, std::span<const uint8_t> payload) override {
    if (base::Result<void> ok = pruefen(cmd, payload); !ok) return ok;
    return innen_->Send(cmd, payload);
  }
  base::Result<dravo::Packet> Request(uint8_t cmd, std::span<const uint8_t> payload,
                                      base::Duration timeout) override {
    return innen_->Request(cmd, payload, timeout);
  }
  base::Result<dravo::Packet> Read() override {
    bool zuerst = false;
    // The pump starts with the first Read, so a stream that nobody reads leaves the inner one
    // untouched.
    std::call_once(start_, [&] { zuerst = true; });
    if (zuerst) pumpen();
    for (;;) {
      std::optional<base::Result<dravo::Packet>> r;
      std::optional<dravo::Packet> eigen;  // the driver's own report, handed up unchanged
      bool zu = false;
      base::select(base::recvCase(fertig_, [&] { zu = true; }),
                   base::recvCase(ein_,
                                  [&](std::optional<analogGelesen> g) {
                                    if (g)
                                      r = std::move(g->paket);
                                    else
                                      zu = true;
                                  }),
                   base::recvCase(v_->synth, [&](std::optional<dravo::Packet> p) {
                     if (p) eigen = std::move(*p);
                   }));
      if (zu) return base::fail(errGehaltenBeendet());
      // Handed up without sehen, which would drop it, because it carries an analog number like the
      // station's events it replaces.
      if (eigen) return std::move(*eigen);
      // Errors go up at once; a packet that sehen keeps back just lets the loop wait for the next
      // one.
      if (r && (!*r || sehen(**r))) return std::move(*r);
    }
  }
  base::Result<void> Close() override {
    // Runs once however often Close is called. Closing fertig_ wakes a waiting Read and a pump
    // stuck on its send.
    std::call_once(zu_, [&] {
      fertig_.close();
      d_.analogVerbindungEndet(v_);
    });
    return innen_->Close();
  }

 private:
  // The pump: one read result at a time, up to the first error or the tap's end.
  void pumpen() {
    // The task holds copies of the stream and the channels instead of this, so it may outlive the
    // tap.
    d_.analogGo([innen = innen_, ein = ein_, fertig = fertig_](base::Context) {
      for (;;) {
        base::Result<dravo::Packet> p = innen->Read();
        // Taken before p is moved into the channel, since p tells nothing reliable afterwards.
        const bool fehler = !p;
        bool weiter = true;
        // The channel has no buffer, so without the second case the pump would hang forever once
        // nobody reads any more.
        base::select(base::sendCase(ein, analogGelesen{std::move(p)}),
                     base::recvCase(fertig, [&] { weiter = false; }));
        if (fehler || !weiter) return;
      }
    });
  }

  // Whether a pumped packet goes on to the stream's owner.
  bool sehen(const dravo::Packet& p) {
    // Each subscription ACK renews the watchdog time, but only the first registers the connection
    // and starts its first GET.
    if (p.Type == dravo::kACK && p.Cmd == kCmdAbo) {
      d_.analogWachhund(v_);
      if (!registriert_.exchange(true)) d_.analogRegistriert(v_);
      return true;
    }
    const bool analog = analogPaket(p);
    // Analog packets from another port belong to another device; port 0 means none is given and
    // passes.
    if (analog && p.Port != 0 && p.Port != port_) return false;
    const std::span<const uint8_t> nutz(p.Payload.data(), p.Payload.size());
    // The owner does not see raw status events; it gets the reports of analogMeldenLocked instead.
    if (p.Type == dravo::kEVT && p.Cmd == kCmdAnalog) {
      d_.analogStatusEmpfangen(v_, true, nutz);
      return false;
    }
    // Answers feed the reader and still go on, because the request waiting further up needs them.
    if (analog && (p.Type == dravo::kACK || p.Type == dravo::kNACK) &&
        p.Payload.size() == kAnalogRecordLaenge) {
      d_.analogStatusEmpfangen(v_, false, nutz);
      return true;
    }
    if (p.Type == dravo::kEVT && (p.Cmd == kCmdFahren || p.Cmd == kCmdFunktion) &&
        p.Payload.size() >= 3) {
      // Low byte first, with the top bit of the high byte cut off: 0x10 0x27 gives 10000. Events
      // with type nibble 4 or a number from kAnalogNummerVon up are held back.
      const int64_t nummer = nutz[1] | (nutz[2] & 0x7F) << 8;
      return (nutz[0] & 0x0F) != 4 && nummer < kAnalogNummerVon;
    }
    return true;
  }

 protected:
  // Shared by Send and SendPno, so that neither way of sending gets round the check.
  base::Result<void> pruefen(uint8_t cmd, std::span<const uint8_t> payload) {
    return d_.analogSendePruefung(v_, cmd, payload);
  }
  std::shared_ptr<packetStream> innen_;

 private:
  Driver& d_;
  std::shared_ptr<analogVerbindung> v_;
  int port_;
  std::atomic<bool> registriert_{false};
  std::once_flag start_, zu_;
  base::Chan<analogGelesen> ein_ = base::Chan<analogGelesen>::make(0);
  base::Chan<base::Unit> fertig_ = base::Chan<base::Unit>::make(0);
};

// Keeps the pnoSender interface visible through the tap: whoever casts the stream to it still
// finds it, but only if the inner stream has it as well.
class analogStromPno final : public analogStrom, public pnoSender {
 public:
  analogStromPno(std::shared_ptr<packetStream> innen, pnoSender& pno, Driver& d,
                 std::shared_ptr<analogVerbindung> v, int port)
      : analogStrom(std::move(innen), d, std::move(v), port), pno_(pno) {}
  base::Result<void> SendPno(uint8_t cmd, uint8_t pno, std::span<const uint8_t> payload) override {
    if (base::Result<void> ok = pruefen(cmd, payload); !ok) return ok;
    return pno_.SendPno(cmd, pno, payload);
  }

 private:
  // Points into the inner stream, which innen_ in the base class keeps alive.
  pnoSender& pno_;
};

}  // namespace

// Maps 0 to 126 onto 0 to 28 with rounding: 63 gives (1764 + 63) / 126 = 14 and 126 gives 28. Step
// 1 would round to 0, so the lower bound of 1 keeps a moving output from looking stopped.
int64_t analogFahrstufe(uint8_t stufe) {
  if (stufe == 0) return 0;
  return std::max<int64_t>(1, (std::min<int64_t>(stufe, 126) * 28 + 63) / 126);
}

// Returns a dialer that puts a tap on each stream it opens. The driver must outlive it, because
// the lambda and the taps refer to it.
StreamDialer Driver::mitAnalog(StreamDialer plain) {
  return [this, plain = std::move(plain)](
             const std::string& host, int port,
             base::Duration timeout) -> base::Result<std::shared_ptr<packetStream>> {
    base::Result<std::shared_ptr<packetStream>> s = plain(host, port, timeout);
    // A failed dial leaves the old table entry alone, without counting an interruption.
    if (!s) return s;
    const int analogPort = port < 1 ? kAnalogStandardPort : port;
    std::shared_ptr<analogVerbindung> v = analogNeueVerbindung(host, analogPort);
    std::shared_ptr<analogStrom> tap;
    // The variant is chosen by what the inner stream can do, so the tap does not offer SendPno
    // where nothing stands behind it.
    if (auto* pno = dynamic_cast<pnoSender*>(s->get()))
      tap = std::make_shared<analogStromPno>(*s, *pno, *this, v, analogPort);
    else
      tap = std::make_shared<analogStrom>(*s, *this, v, analogPort);
    {
      base::MutexLock lock(analog_.mu);
      // Held weakly, because the tap already owns v; a strong pointer back would keep both alive
      // for good.
      v->schliessen = [w = std::weak_ptr<analogStrom>(tap)] {
        if (std::shared_ptr<analogStrom> t = w.lock()) (void)t->Close();
      };
    }
    return std::shared_ptr<packetStream>(tap);
  };
}

void Driver::analogGo(std::function<void(base::Context)> fn) { aufgaben_.go(std::move(fn)); }

void Driver::analogZufallSetzen(analogZufall z) {
  base::MutexLock lock(analog_.mu);
  analog_.zufall = std::move(z);
}

bool Driver::analogA04(const std::string& host) const {
  base::MutexLock lock(analog_.mu);
  auto it = analog_.a04.find(host);
  return it != analog_.a04.end() && it->second;
}

// Compares the object and not the host, so a connection replaced by a redial is no longer current
// even though its host still has an entry. Needs analog_.mu held.
bool Driver::analogAktuellLocked(const std::shared_ptr<analogVerbindung>& v) const {
  auto it = analog_.verb.find(v->dev.Host);
  return it != analog_.verb.end() && it->second == v;
}

// Puts a new connection in the host's place. Replacing one counts as an interruption, and the new
// reader goes on from the old one's last id, so that late answers to the old connection are not
// taken for its own.
std::shared_ptr<analogVerbindung> Driver::analogNeueVerbindung(const std::string& host, int port) {
  base::MutexLock lock(analog_.mu);
  uint64_t start = 0;
  if (auto it = analog_.verb.find(host); it != analog_.verb.end()) {
    analogUnterbrechenLocked(host, "verbindung");
    it->second->fahrt = 0;
    const uint64_t k = it->second->leser.kennung;
    // Used-up ids become 0, which makes neuerAnalogLeser draw a new random start.
    start = k == UINT64_MAX ? 0 : k;
  }
  // Filled in before the reader is made, since without a source its ids would begin at 1 in each
  // program run.
  if (!analog_.zufall) {
    auto quelle = std::make_shared<base::Rand>(base::Rand::randomSeed());
    analog_.zufall = [quelle] { return quelle->next(); };
  }
  auto v = std::make_shared<analogVerbindung>();
  v->dev = driver::Device{.Host = host, .Port = port, .Transport = "udp"};
  v->leser = neuerAnalogLeser(start, analog_.zufall);
  analog_.verb[host] = v;
  return v;
}

void Driver::analogWachhund(const std::shared_ptr<analogVerbindung>& v) {
  const base::Time jetzt = uhr().now();
  base::MutexLock lock(analog_.mu);
  v->wachhundAm = jetzt;
}

void Driver::analogRegistriert(const std::shared_ptr<analogVerbindung>& v) {
  {
    base::MutexLock lock(analog_.mu);
    v->registriert = true;
  }
  analogLesenSpaeter(v);
}

// The table entry stays, because the next analogNeueVerbindung takes the last id from it and
// counts the break.
void Driver::analogVerbindungEndet(const std::shared_ptr<analogVerbindung>& v) {
  base::MutexLock lock(analog_.mu);
  v->fahrt = 0;
  v->auftraege.clear();
}

// Runs as a task, so callers such as the tap's Read do not wait for an answer that they themselves
// have to deliver.
void Driver::analogLesenSpaeter(const std::shared_ptr<analogVerbindung>& v) {
  aufgaben_.go([this, v](base::Context) { analogLesen(v); });
}

// The one way for records into the reader. Under a single lock it judges the record, counts
// interruptions and reports the output; the GET that may follow starts after the lock is released.
void Driver::analogStatusEmpfangen(const std::shared_ptr<analogVerbindung>& v, bool ereignis,
                                   std::span<const uint8_t> payload) {
  const base::Time jetzt = uhr().now();
  std::string urteil;
  bool getFaellig = false;
  {
    base::MutexLock lock(analog_.mu);
    analogLeser& l = v->leser;
    const bool hatte = l.hatRecord();
    // A copy, because empfangen overwrites stand and the interruption check needs both states.
    const analogStatus alt = l.stand;
    urteil = l.empfangen(ereignis, payload, jetzt);
    analogUnterbrechungPruefenLocked(v, hatte, urteil, alt, l.stand);
    if (urteil == "accepted_get") {
      // Only an accepted GET marks the host as analog; analogHaltSenden depends on this key.
      analog_.a04[v->dev.Host] = true;
      // After a new epoch the old HALT result no longer says anything about the station.
      if (hatte && alt.epoche != l.stand.epoche) {
        v->fahrt = 0;
        v->halt = {};
      }
    } else if (urteil == "resync_required") {
      v->fahrt = 0;
    }
    analogMeldenLocked(v, false);
    // While a GET is running no second one is started: analogLesen looks at brauchtGet itself when
    // its answer is in.
    getFaellig = l.brauchtGet && v->registriert && !v->getLaeuft && analogAktuellLocked(v);
  }
  logMfxSniff("Analog %s: %s", v->dev.Host, urteil);
  if (getFaellig) analogLesenSpaeter(v);
}

base::Result<std::vector<uint8_t>> Driver::analogGetDraht(const std::string& host,
                                                          const std::vector<uint8_t>& payload) {
  if (base::Result<void> l = busLocked(); !l) return base::fail(l.error());
  std::shared_ptr<heldHandle> h = heldFor(host);
  if (!h) return base::fail(errGehaltenBeendet());
  heldResp r = h->doAntwort(base::Context::background(), kCmdAnalog, payload, kGetFrist, nullptr);
  if (r.err) return base::fail(*r.err);
  return std::move(r.payload);
}

// Reads the status until the reader is content, at most three times. getLaeuft, set and cleared
// under the mutex, allows one GET at a time for each connection.
void Driver::analogLesen(const std::shared_ptr<analogVerbindung>& v) {
  for (int durchlauf = 0; durchlauf < kLesenDurchlaeufe; ++durchlauf) {
    uint64_t id = 0;
    {
      base::MutexLock lock(analog_.mu);
      analogLeser& l = v->leser;
      // Due on request, for the first read, or when the last one started at least 2 s ago.
      const bool faellig = l.brauchtGet || v->letzterAbruf.isZero() ||
                           uhr().now().sub(v->letzterAbruf) >= kAbrufTakt;
      if (!v->registriert || l.ohneAnalog || v->getLaeuft || !analogAktuellLocked(v) || !faellig)
        return;
      id = l.neueKennung();
      if (id == 0) return;
      l.ausstehend[id] = analogAnfrage{.op = kAnalogGet};
      // The start of the GET counts, even if it fails, so an unreachable station is not asked
      // faster by polling.
      v->letzterAbruf = uhr().now();
      v->getLaeuft = true;
    }
    // Sent without the mutex, which the tap needs to feed the answer to the reader. The answer has
    // been judged there before it arrives here.
    base::Result<std::vector<uint8_t>> a = analogGetDraht(v->dev.Host, analogGetNutzlast(id));
    {
      base::MutexLock lock(analog_.mu);
      analogLeser& l = v->leser;
      v->getLaeuft = false;
      l.ausstehend.erase(id);
      // A refusal before the first record means the station has no analog mode, and this
      // connection stops asking. Once a record exists, a refusal is just a failed read.
      if (!a && a.error().is(dravo::kNACKAbgelehnt) && !l.hatRecord()) l.ohneAnalog = true;
      if (l.ohneAnalog) analog_.a04.erase(v->dev.Host);
      // Repeats only after an answer that left brauchtGet set, such as an older record; after an
      // error the next occasion has to do.
      if (!l.brauchtGet || l.ohneAnalog || !a) return;
    }
  }
}

// Notes the analog number, reads if due, and returns the wait until the next call; zero means that
// polling has no use at present. The read runs in the caller, who waits for its answer.
base::Duration Driver::AnalogAbruf(const driver::Ctx&, driver::Device dev, int64_t nummer) {
  const std::string host = stationsHost(dev);
  std::shared_ptr<analogVerbindung> v;
  {
    base::MutexLock lock(analog_.mu);
    analogNummerLocked(host, nummer);
    auto it = analog_.verb.find(host);
    if (it == analog_.verb.end()) return base::Duration{};
    v = it->second;
  }
  analogLesen(v);
  base::MutexLock lock(analog_.mu);
  if (!v->registriert || v->leser.ohneAnalog || !analogAktuellLocked(v)) return base::Duration{};
  if (v->letzterAbruf.isZero()) return kAbrufMindest;
  // If the last GET started 0.3 s ago, the wait is 1.7 s; after 1.9 s it is 250 ms instead of 100
  // ms.
  return std::max(kAbrufTakt - uhr().now().sub(v->letzterAbruf), kAbrufMindest);
}

void Driver::analogNummerLocked(const std::string& host, int64_t nummer) {
  // Numbers outside the analog range become 0, which stands for no number.
  if (nummer < kAnalogNummerVon || nummer > kAnalogNummerBis) nummer = 0;
  int64_t& alt = analog_.nummer[host];
  // A new map entry starts at 0, so setting no number on an unknown host reports nothing.
  if (alt == nummer) return;
  alt = nummer;
  if (auto v = analog_.verb.find(host); v != analog_.verb.end())
    analogMeldenLocked(v->second, false);
}

namespace {

// Builds the event in the layout that sehen reads, with the number's low byte first: 10000 becomes
// 0x10 0x27. Direction is bit 0x80 of the fourth byte, and the step is the fifth.
dravo::Packet analogBericht(int64_t nummer, int64_t stufe, bool vorwaerts) {
  const uint16_t n = static_cast<uint16_t>(std::max<int64_t>(nummer, 0));
  dravo::Packet p{.Type = dravo::kEVT, .Cmd = kCmdFahren, .Pno = 0};
  p.Payload = json::Bytes(std::vector<uint8_t>{
      0x31, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8),
      static_cast<uint8_t>(vorwaerts ? 0x80 : 0), static_cast<uint8_t>(stufe)});
  return p;
}

}  // namespace

// Reports the output under the host's current number, and only when number, step or direction has
// changed, unless erzwingen is set. Replaced connections and invalid states report nothing. Needs
// analog_.mu held.
void Driver::analogMeldenLocked(const std::shared_ptr<analogVerbindung>& v, bool erzwingen) {
  if (!analogAktuellLocked(v) || !v->leser.gueltig || !v->leser.hatRecord()) return;
  const analogStatus& s = v->leser.stand;
  const int64_t stufe = analogFahrstufe(s.stufe);
  const bool vorwaerts = s.richtung == 1;
  auto it = analog_.nummer.find(v->dev.Host);
  const int64_t nummer = it == analog_.nummer.end() ? 0 : it->second;
  analogMeldung& g = v->gemeldet;
  if (!erzwingen && g.nummer == nummer && g.stufe == stufe && g.vorwaerts == vorwaerts) return;
  // The number given up first gets a step 0, or it would go on showing its last speed. dropNewest
  // keeps a full channel from blocking here while the mutex is held.
  if (g.nummer != 0 && g.nummer != nummer)
    (void)v->synth.offer(analogBericht(g.nummer, 0, g.vorwaerts), base::Offer::dropNewest);
  g = analogMeldung{nummer, stufe, vorwaerts};
  // Without a number there is nothing to report under, but the old number has had its step 0 by
  // now.
  if (nummer == 0) return;
  (void)v->synth.offer(analogBericht(nummer, stufe, vorwaerts), base::Offer::dropNewest);
}

}  // namespace talvor::sirdal::drivers::ostrel
