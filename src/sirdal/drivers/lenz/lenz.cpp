/*
 * Owns the connection of each interface host and keeps the last known station state beside it.
 * State reaches the cache by two ways: status answers fetched by statusAuf, and state messages
 * passed to ungefragt, which also receives the answer to a power command. Recent messages are kept
 * so that a slower status answer can be corrected by them. The maps are shared under mu_, which is
 * released before requests go out and before subscribers are told. When a connection drops,
 * getrennt discards what was learnt over it.
 */
#include "sirdal/drivers/lenz/lenz.h"

#include <algorithm>

#include "base/format.h"
#include "base/select.h"

namespace talvor::sirdal::drivers::lenz {
namespace {

bool istStatusAntwort(const Telegramm& t) {
  return !t.Ungefragt && t.Kopf == 0x62 && t.Daten.size() == 2 && t.Daten[0] == 0x22;
}

bool istVersionsAntwort(const Telegramm& t) {
  return !t.Ungefragt && t.Kopf == 0x63 && t.Daten.size() == 3 && t.Daten[0] == 0x21;
}

}  // namespace

Zustand zustandAusStatus(uint8_t s, base::Time stand) {
  Zustand z;
  // Either stop bit alone means no track power: 0x02 gives power off with Nothalt set, 0x08 gives
  // power on in service mode.
  z.FahrstromAn = (s & 0x03) == 0;
  z.Notaus = (s & 0x01) != 0;
  z.Nothalt = (s & 0x02) != 0;
  z.Programmiermodus = (s & 0x08) != 0;
  z.Stand = stand;
  return z;
}

// A message changes the fields it speaks about and leaves the rest, so the result depends on the
// order of messages. Only 61 01 clears both stop flags. The returned flag means "recognised" and
// is true even if the values stay the same.
std::pair<Zustand, bool> wendeAn(Zustand z, const zustandsMeldung& m) {
  if (m.kopf == 0x61 && m.wert == 0x00) {
    z.FahrstromAn = false;
    z.Notaus = true;
    z.Programmiermodus = false;
  } else if (m.kopf == 0x61 && m.wert == 0x01) {
    z.FahrstromAn = true;
    z.Nothalt = z.Notaus = z.Programmiermodus = false;
  } else if (m.kopf == 0x61 && m.wert == 0x02) {
    z.Programmiermodus = true;
  } else if (m.kopf == 0x81 && m.wert == 0x00) {
    z.FahrstromAn = false;
    z.Nothalt = true;
  } else {
    return {z, false};
  }
  return {z, true};
}

driver::LocoEvent zentraleEreignis(const Zustand& z) {
  driver::LocoEvent e;
  e.Kind = "zentrale";
  driver::ZentraleStatus s;
  s.FahrstromAn = z.FahrstromAn;
  // Subscribers see one stop flag; the difference between Nothalt and Notaus ends here.
  s.Nothalt = z.Nothalt || z.Notaus;
  s.Programmiermodus = z.Programmiermodus;
  e.Zentrale = s;
  return e;
}

// Accepts both directions of power, broadcast or direct, so SetTrackPower must still compare the
// reported state with the wanted one.
bool istStrommeldung(const Telegramm& t) {
  return t.Kopf == 0x61 && t.Daten.size() == 1 && (t.Daten[0] == 0x00 || t.Daten[0] == 0x01);
}

int64_t ereignisStufen(int64_t s) {
  if (s <= 0) s = 128;
  if (s == 14 || s == 27 || s == 28) return s;
  if (s == 126 || s == 128) return 126;
  return 0;
}

Driver::Driver(net::Network& netz) : netz_(netz) {}

Driver::~Driver() {
  // No coil stays on: the pending switch-offs go out while the connections still stand.
  weckerAbschliessen();
  aufgaben_.cancel();
  // The pointers are copied so that closing runs without mu_, which getrennt takes itself. The
  // task group is stopped last, after its connections have been closed.
  std::vector<std::shared_ptr<verbindung>> alle;
  {
    base::MutexLock lock(mu_);
    for (auto& [host, v] : verbindungen_) alle.push_back(v);
  }
  for (auto& v : alle) v->schliessen();
  aufgaben_.stop();
}

std::shared_ptr<Driver> New(net::Network& netz) { return std::make_shared<Driver>(netz); }

// Lookup and creation share one lock, so concurrent callers get the same connection for a host.
// The hooks are set before it enters the map, so nobody can use it without them; they hold a copy
// of the host because the device reference may be gone by then.
std::shared_ptr<verbindung> Driver::leitung(const driver::Device& dev) {
  base::MutexLock lock(mu_);
  auto it = verbindungen_.find(dev.Host);
  if (it != verbindungen_.end()) return it->second;
  auto v = std::make_shared<verbindung>(dev.Host, netz_, aufgaben_);
  const std::string host = dev.Host;
  v->Broadcast([this, host](const Telegramm& t) { ungefragt(host, t); });
  v->BeimTrennen([this, host](const base::Error& e) { getrennt(host, e); });
  verbindungen_.emplace(host, v);
  return v;
}

void Driver::getrennt(const std::string& host, const base::Error& grund) {
  leitungsEndeMerken(host, &grund);
  {
    base::MutexLock lock(mu_);
    for (auto it = funktionen_.begin(); it != funktionen_.end();) {
      // The slash ends the host name: "ab/" does not match the key "abc/3".
      if (it->first.starts_with(host + "/")) {
        // The counter's own entry survives the erase, so a later comparison can still see that the
        // mask was forgotten.
        ++funkStand_[it->first];
        it = funktionen_.erase(it);
      } else {
        ++it;
      }
    }
    zustaende_.erase(host);
    meldungen_.erase(host);
    versionen_.erase(host);
    rueckLeseReihe_.erase(host);
  }
  // Called after the block because both functions take mu_ themselves.
  abosSchliessen(host);
  melderAbosSchliessen(host);
}

// Order of the tests: feedback, takeover notice, then station state; what fits none of them is
// dropped. A feedback telegram ends here even when it yields no positions.
void Driver::ungefragt(const std::string& host, const Telegramm& t) {
  if (istMelderRundruf(t)) {
    std::vector<melderStelle> stellen = melderStellen(t);
    if (!stellen.empty()) melderRundruf(host, stellen, netz_.clock().now());
    return;
  }
  if (t.Kopf == 0xE3 && t.Daten.size() == 3 && t.Daten[0] == 0x40) {
    // Removes the two marker bits of a long address: C3 E8 becomes 0x03E8 = 1000.
    const int64_t adresse = ((t.Daten[1] & 0x3F) << 8) | t.Daten[2];
    fremdeHand(adresse, driver::Device{.ProductID = driver::kProduktLenz, .Host = host});
    return;
  }
  if ((t.Kopf != 0x61 && t.Kopf != 0x81) || t.Daten.size() != 1) return;
  // Both 61 00 and 81 00 count as an off wish, so an open programming session will not switch
  // power back on against it. It stands before the locked block because ausGemerkt takes mu_.
  if (t.Daten[0] == 0x00) ausGemerkt(host);
  const zustandsMeldung m{netz_.clock().now(), t.Kopf, t.Daten[0]};
  Zustand neu;
  {
    base::MutexLock lock(mu_);
    auto it = zustaende_.find(host);
    const bool bekannt = it != zustaende_.end();
    auto [z, angewandt] = wendeAn(bekannt ? it->second : Zustand{}, m);
    if (!angewandt) return;
    std::deque<zustandsMeldung>& liste = meldungen_[host];
    // Stored even when the state stays unknown, so that statusAuf can apply the message to its
    // answer.
    liste.push_back(m);
    while (liste.size() > kMeldungenMax) liste.pop_front();
    // A service-mode message alone does not establish a state.
    if (!bekannt && m.kopf == 0x61 && m.wert == 0x02) return;
    z.Stand = m.at;
    zustaende_[host] = z;
    neu = z;
  }
  melden(host, zentraleEreignis(neu));
}

// Switching on waits for the host's CV lock and can lose to a later off. Switching off takes no CV
// lock, so a running programming operation does not hold it up.
base::Result<void> Driver::SetTrackPower(const driver::Ctx& ctx, driver::Device dev, bool on) {
  if (on) {
    // A programming session ends first; an off that came while this waited wins.
    CvStandPtr s = cvStandFuer(dev.Host);
    // Read before the wait for the lock: if it is 4 here and an off arrives meanwhile, it is 5
    // afterwards and the on is discarded.
    const uint64_t vorher = s->ausWille.load();
    {
      // The inner scope gives the CV lock back before the power request goes out.
      base::Result<cvGriff> griff = cvGriff::nehmen(ctx, s);
      if (!griff) return base::fail(griff.error());
      sitzungSchliessenFallsOffen(dev, s);
    }
    if (s->ausWille.load() != vorher) return base::fail(ErrAnNachAus());
    if (std::optional<base::Error> e = ctx.err()) return base::fail(*e);
  } else {
    // Counted before the telegram is sent, so an on that is still waiting already sees it.
    ausGemerkt(dev.Host);
  }
  std::shared_ptr<verbindung> v = leitung(dev);
  FrageArt art;
  art.ruhe = kStromRuhe;
  const Telegramm t{0x21, {static_cast<uint8_t>(on ? 0x81 : 0x80)}, false};
  base::Result<Telegramm> a = v->frageSo(ctx, art, istStrommeldung, kFrist, t);
  if (!a) return base::fail(a.error());
  // The request took the answer, so the broadcast handler did not see it.
  ungefragt(dev.Host, *a);
  // The opposite power state is a valid answer as well and means that the station did not follow.
  if (a->Daten[0] == (on ? 0x01 : 0x00)) return {};
  if (on)
    return base::fail("lenz: Einschalten abgelehnt — die Zentrale meldet weiterhin Spannung AUS");
  return base::fail("lenz: Ausschalten abgelehnt — die Zentrale meldet weiterhin Spannung EIN");
}

base::Result<Zustand> Driver::Status(const driver::Ctx& ctx, const driver::Device& dev) {
  return statusAuf(ctx, dev);
}

base::Result<Zustand> Driver::statusAuf(const driver::Ctx& ctx, const driver::Device& dev,
                                        net::ConnPtr* auf) {
  std::shared_ptr<verbindung> v = leitung(dev);
  // Taken before the request: the answer is dated from here, so a message arriving on the way
  // counts as newer. Dating it on arrival would hide such a message.
  const base::Time t0 = netz_.clock().now();
  FrageArt art;
  art.vorSenden = [auf](const net::ConnPtr& c) -> base::Result<void> {
    if (auf) *auf = c;
    return {};
  };
  base::Result<Telegramm> a =
      v->frageSo(ctx, art, istStatusAntwort, kFrist, Telegramm{0x21, {0x24}, false});
  if (!a) return base::fail(a.error());
  Zustand z = zustandAusStatus(a->Daten.back(), t0);
  base::MutexLock lock(mu_);
  // A state message that came while the request was out is newer than the answer.
  for (const zustandsMeldung& m : meldungen_[dev.Host]) {
    // Messages up to and including t0 are taken as covered by the answer. The later ones are
    // applied in order of arrival: power reported on, then 61 00, ends as off.
    if (!m.at.after(t0)) continue;
    z = wendeAn(z, m).first;
    z.Stand = m.at;
  }
  zustaende_[dev.Host] = z;
  return z;
}

// Answers from the cache without asking the station; empty until a state is known and again after
// the connection drops.
std::optional<Zustand> Driver::LetzterZustand(const driver::Device& dev) const {
  base::MutexLock lock(mu_);
  auto it = zustaende_.find(dev.Host);
  if (it == zustaende_.end()) return std::nullopt;
  return it->second;
}

base::Result<std::pair<uint8_t, uint8_t>> Driver::SoftwareVersion(const driver::Ctx& ctx,
                                                                  const driver::Device& dev) {
  base::Result<Telegramm> a =
      leitung(dev)->frage(ctx, Telegramm{0x21, {0x21}, false}, istVersionsAntwort, kFrist);
  if (!a) return base::fail(a.error());
  return std::pair{a->Daten[1], a->Daten[2]};
}

// Asked once per connection and then kept; getrennt erases it. The lock is not held during the
// request, so two first callers may both ask, and a failed request is not remembered.
base::Result<uint8_t> Driver::zentralenVersion(const driver::Ctx& ctx, const driver::Device& dev) {
  {
    base::MutexLock lock(mu_);
    auto it = versionen_.find(dev.Host);
    if (it != versionen_.end()) return it->second;
  }
  base::Result<std::pair<uint8_t, uint8_t>> v = SoftwareVersion(ctx, dev);
  if (!v) return base::fail(v.error());
  base::MutexLock lock(mu_);
  versionen_[dev.Host] = v->first;
  return v->first;
}

}  // namespace talvor::sirdal::drivers::lenz
