// Accessory switching: addressing, the pulse's frames, the repeated off and its early sending.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/format.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "sirdal/drivers/cs3/cs3.h"

namespace talvor::sirdal::drivers::cs3 {

namespace {

struct Basis {
  uint32_t locID;
  int64_t letzte;
  std::string_view name;
};

base::Result<Basis> zubehoerBasis(std::string_view protokoll) {
  std::string p(base::trimSpace(protokoll));
  std::transform(p.begin(), p.end(), p.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (p.empty())
    return base::fail(
        "Protokoll fehlt — die CS3 braucht DCC oder Motorola, geraten wird hier nicht");
  if (p == "mm" || p == "mm2" || p == "motorola") return Basis{0x3000, 320, "Motorola"};
  if (p == "dcc") return Basis{0x3800, 2040, "DCC"};
  return base::fail(
      base::errorf("Protokoll %q kann die CS3 nicht schalten (nur DCC oder Motorola)", protokoll));
}

void stderrLog(std::string_view zeile) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(zeile.size()), zeile.data());
}

}  // namespace

base::Result<uint32_t> ZubehoerLocID(std::string_view protokoll, int64_t n) {
  base::Result<Basis> b = zubehoerBasis(protokoll);
  if (!b) return base::fail(b.error());
  // The range check comes before the cast, so negative and huge numbers never reach it. Number 1
  // gets the first locID of its range: DCC 1 is 0x3800, DCC 2040 is 0x3FF7 and Motorola 320 is
  // 0x313F.
  if (n >= 1 && n <= b->letzte) return b->locID + static_cast<uint32_t>(n - 1);
  if (b->locID == 0x3800 && n >= 2041 && n <= 2048)
    return base::fail(base::errorf(
        "DCC-Weiche %d an der CS3: 2041–2048 können je nach Zählung den DCC-Rundruf an alle "
        "Zubehördecoder treffen — nutzbar sind 1…%d",
        n, b->letzte));
  return base::fail(
      base::errorf("Weiche %d an der CS3 (%s): nutzbar sind 1…%d", n, b->name, b->letzte));
}

void Driver::logSetzen(TreiberLog log) {
  base::MutexLock lock(schalt_.mu);
  schalt_.log = std::move(log);
}

size_t Driver::offeneZweiteAus() {
  base::MutexLock lock(schalt_.mu);
  return schalt_.offen.size();
}

base::Result<void> Driver::SetAccessory(const driver::Ctx&, driver::Device dev,
                                        driver::AccessoryCommand c) {
  if (c.Extended)
    return base::fail(
        "erweiterte Zubehörbefehle (Signal-Aspekte) an der CS3 sind noch nicht gebaut");
  if (c.State != 0 && c.State != 1)
    return base::fail(base::errorf("Zubehör-Lage %d — es gibt nur 0 und 1", c.State));
  base::Result<uint32_t> locID = ZubehoerLocID(c.Protocol, c.Address);
  if (!locID) return base::fail(locID.error());
  std::shared_ptr<canClient> k = client(dev);
  // Held to the end of the call, sends included, so the frames of two calls for one station do not
  // mix.
  base::MutexLock schalten(k->schaltSenden);
  // The frame's position is the reverse of State: 0 gives 1 and 1 gives 0. The check above keeps
  // the subtraction in range.
  const zubStelle stelle{*locID, static_cast<uint8_t>(1 - c.State)};
  if (c.Active) {
    zweiteAusVorziehen(k);
    if (base::Result<void> r = k->send(BuildZubehoerEin(stelle.locID, stelle.stellung)); !r)
      return r;
    base::MutexLock lock(schalt_.mu);
    schalt_.einAm[stelle] = netz_.clock().now();
    return {};
  }
  pulsGekappt(dev.Host, stelle, c.Address, c.Protocol);
  const Rahmen aus = BuildZubehoerAus(stelle.locID, stelle.stellung);
  // The repeat is queued before the first off is sent, so it still comes when that send fails. It
  // cannot overtake the first off, since its task needs schaltSenden, which this call holds.
  zweitesAusStellen(k, aus);
  if (base::Result<void> r = ausSenden(*k, aus); !r)
    return base::fail(
        base::errorf("Aus an die CS3 nicht gesendet (zweimal versucht): %w", r.error()));
  return {};
}

void Driver::pulsGekappt(const std::string& host, zubStelle s, int64_t nummer,
                         const std::string& protokoll) {
  std::string zeile;
  TreiberLog log;
  {
    base::MutexLock lock(schalt_.mu);
    auto it = schalt_.einAm.find(s);
    if (it == schalt_.einAm.end()) return;
    const base::Duration lang = netz_.clock().now().sub(it->second);
    schalt_.einAm.erase(it);
    // The order of the two tests matters: a short pulse must not enter the locID into gekappt, or
    // a later long one would go unreported.
    if (lang <= kPulsGrenze || !schalt_.gekappt.insert(s.locID).second) return;
    zeile = base::sprintf(
        "CS3 %s: Artikel %d (%s) — Puls von %.1f s verlangt, auf 2 s gekappt: der Ein-Rahmen "
        "trägt 2 s Schaltzeit als Sicherung",
        host, nummer, protokoll, std::chrono::duration<double>(lang).count());
    log = schalt_.log;
  }
  if (log)
    log(zeile);
  else
    stderrLog(zeile);
}

base::Result<void> Driver::ausSenden(canClient& c, const Rahmen& aus) {
  // A failed write drops the connection, so the second try dials afresh. Both tries ignore the
  // redial hold, so with a dial and a write of up to 2 s each, this can take about 8 s.
  if (c.sendeImmer(aus)) return {};
  return c.sendeImmer(aus);
}

void Driver::zweitesAusStellen(const std::shared_ptr<canClient>& c, const Rahmen& aus) {
  int64_t nr = 0;
  // Nothing is ever sent on this channel; closing it wakes the task early.
  base::Chan<base::Unit> halt = base::Chan<base::Unit>::make(0);
  {
    base::MutexLock lock(schalt_.mu);
    nr = ++schalt_.nr;
    schalt_.offen[nr] = zweitesAus{c, aus, halt};
  }
  aufgaben_.go([this, nr, c, halt](base::Context ctx) {
    bool faellig = false;
    base::select(base::recvCase(halt), base::recvCase(ctx.done()),
                 base::timeoutCase(netz_.clock(), ausWiederholen_, [&] { faellig = true; }));
    if (!faellig) return;
    // After a running SetAccessory of this station, so that it never falls between an early
    // second off and the following on frame.
    base::MutexLock schalten(c->schaltSenden);
    std::optional<zweitesAus> z;
    {
      base::MutexLock lock(schalt_.mu);
      auto it = schalt_.offen.find(nr);
      // The entry is gone when a SetAccessory sent it early while this task, already due, waited
      // for schaltSenden; sending it again would put an off behind the new on.
      if (it == schalt_.offen.end()) return;
      z = std::move(it->second);
      schalt_.offen.erase(it);
    }
    (void)ausSenden(*c, z->aus);
  });
}

// Expects the caller to hold schaltSenden. Entries are collected under schalt_.mu but sent after
// its release, since a send can take seconds.
void Driver::zweiteAusVorziehen(const std::shared_ptr<canClient>& c) {
  std::vector<zweitesAus> faellig;
  {
    base::MutexLock lock(schalt_.mu);
    // The map is ordered by number, so the oldest comes first.
    for (auto it = schalt_.offen.begin(); it != schalt_.offen.end();) {
      if (it->second.c != c) {
        ++it;
        continue;
      }
      faellig.push_back(std::move(it->second));
      it = schalt_.offen.erase(it);
    }
  }
  for (zweitesAus& z : faellig) {
    // With three entries and a station that cannot be reached, the first send may spend up to 2 s
    // on a failed dial; the other two are then refused at once, as that failure is less than 1 s
    // old.
    z.halt.close();
    (void)c->sendeVorgezogen(z.aus);
  }
}

}  // namespace talvor::sirdal::drivers::cs3
