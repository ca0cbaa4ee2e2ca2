// The level crossings on the server: the crossing step of each follower tick, its barrier
// commands through the signal queue, the barriers' sending in the signal sender task, the
// re-sending on connect, and the barriers as accessory articles and address owners.
#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "server/follower/follower.h"
#include "server/pravik/pravik.h"
#include "server/signale/signale.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

// The fields addr, lage and schaltbar carry no kOmitEmpty, so a lage of 0 or a schaltbar of false
// still appears in the JSON; the other fields vanish when empty.
TALVOR_JSON_FIELDS(zubehoerBueArtikel, TALVOR_FIELD(ID, "id", json::kOmitEmpty),
                   TALVOR_FIELD(Art, "art", json::kOmitEmpty),
                   TALVOR_FIELD(Bauform, "bauform", json::kOmitEmpty),
                   TALVOR_FIELD(Name, "name", json::kOmitEmpty),
                   TALVOR_FIELD(Objekt, "objekt", json::kOmitEmpty),
                   TALVOR_FIELD(ObjektName, "objektName", json::kOmitEmpty),
                   TALVOR_FIELD(Itf, "itf", json::kOmitEmpty),
                   TALVOR_FIELD(ItfName, "itfName", json::kOmitEmpty),
                   TALVOR_FIELD(Proto, "proto", json::kOmitEmpty), TALVOR_FIELD(Addr, "addr"),
                   TALVOR_FIELD(Invert, "invert", json::kOmitEmpty), TALVOR_FIELD(Lage, "lage"),
                   TALVOR_FIELD(Schaltbar, "schaltbar"));

namespace {

// The interface's trimmed name, else its id.
std::string itfNameIn(const project::File& p, const std::string& id) {
  // The first interface with the id decides. A name of blanks only yields the id, and so does an
  // id that no interface has, so messages never show an empty name.
  for (const project::Interface& i : p.Interfaces)
    if (i.ID == id) {
      std::string n(base::trimSpace(i.Name));
      return n.empty() ? id : n;
    }
  return id;
}

// The sides of a crossing that have a barrier, left before right.
std::vector<std::pair<std::string, const follower::FollowerSchranke*>> schranken(
    const follower::FollowerBue& b) {
  // The pointers lead into b and hold only while it lives unchanged. The words "links" and
  // "rechts" are also part of the article ids and of the keys for sent commands, so they cannot be
  // reworded here alone.
  std::vector<std::pair<std::string, const follower::FollowerSchranke*>> aus;
  if (b.Links) aus.emplace_back("links", &*b.Links);
  if (b.Rechts) aus.emplace_back("rechts", &*b.Rechts);
  return aus;
}

}  // namespace

// --- Tick ---

signale::bueWelt Signale::bueWeltLocked(const follower::FahrKarte& bloecke,
                                        const follower::BlockBelegung& belegt,
                                        const follower::MelderBelegung& melder,
                                        const follower::ZugStaende& zuege) {
  // Gathers what the crossing step needs to know: train lengths and turnout positions are copied
  // from the project, while the held routes are passed by pointer. Without a dispatcher that
  // pointer stays null.
  follower::ZugLaengen laengen;
  for (const project::Train& z : s_.project.Trains) laengen[z.ID] = z.LenCm;
  const follower::WeichenLagen lagen(s_.project.TurnoutPos.begin(), s_.project.TurnoutPos.end());
  const signale::HeldRoutes* held = nullptr;
  if (auto* d = s_.follower().nachbarn.dispatcher; d && *d) held = &(*d)->held;
  return signale::bueWeltAus(bloecke, belegt, melder, zuege, held, laengen, lagen);
}

signalBatch Signale::bueTaktLocked(const follower::FahrKarte& bloecke,
                                   const follower::BlockBelegung& belegt,
                                   const follower::MelderBelegung& melder,
                                   const follower::ZugStaende& zuege, base::Time now) {
  // Without crossings the step still runs, but with an empty world, which saves copying lengths
  // and positions on each tick.
  signale::bueTaktErgebnis e;
  if (bue_.topo.empty()) {
    e = signale::bueTakt(bue_, {}, now);
  } else {
    e = signale::bueTakt(bue_, bueWeltLocked(bloecke, belegt, melder, zuege), now);
  }
  // A changed display and due commands are separate results: the first only marks the signals as
  // dirty, the second alone makes the batch. The batch is returned, not sent, because sending must
  // not happen under the lock.
  if (e.geaendert) st_.signaleDirty = true;
  return e.befehle ? bueStellBefehleLocked() : signalBatch{};
}

// Returns only the barriers whose wanted state differs from the one last queued. Before a first
// display exists, and for a crossing missing from it, nothing is commanded.
signalBatch Signale::bueStellBefehleLocked() {
  signalBatch aus;
  if (!bue_.anzeige) return aus;
  for (const follower::FollowerBue& b : bue_.topo) {
    auto a = bue_.anzeige->find(b.ID);
    if (a == bue_.anzeige->end()) continue;
    for (const auto& [seite, sch] : schranken(b)) {
      std::optional<signalStellBefehl> c = signale::bueSchrankeBefehl(
          seite, *sch, seite == "links" ? a->second.Links : a->second.Rechts, b);
      if (!c) continue;
      // A key not seen before starts as an empty text, so its first command goes out. The state is
      // noted when queued, not when sent: the next tick with the same begriff adds nothing, and a
      // failed send has to report through signalStellFehler to be tried again.
      std::string& gestellt = signaleGestellt_[c->merk];
      if (gestellt == c->begriff) continue;
      gestellt = c->begriff;
      aus.push_back(std::move(*c));
    }
  }
  return aus;
}

void Signale::bueKarteUebernehmenLocked(const std::vector<follower::FollowerBue>& bues) {
  signale::bueKarteUebernehmen(bue_, bues);
}

// The copy lets callers read the display after the lock is released; before the first display it
// is an empty map.
signale::BueAnzeigen Signale::bueAnzeigeKopie() {
  base::MutexLock lock(s_.mu);
  return bue_.anzeige ? *bue_.anzeige : signale::BueAnzeigen{};
}

// --- Sending ---

void Signale::bueBeimVerbinden(const std::string& itf) {
  signalBatch batch;
  {
    base::MutexLock lock(s_.mu);
    // Forgetting the noted state of this interface's barriers makes the next call command them
    // again, while unchanged barriers elsewhere stay quiet. The key has to equal the merk of the
    // command, with "#" before the side; the article ids use ":" there.
    for (const follower::FollowerBue& b : bue_.topo)
      for (const auto& [seite, sch] : schranken(b))
        if (sch->Itf == itf) signaleGestellt_.erase("bue:" + b.ID + "#" + seite);
    batch = bueStellBefehleLocked();
  }
  enqueueSignalJob(std::move(batch));
}

// Sends one barrier command and may block on the device, so the lock is taken only for short
// reads. Every way out that did not set the barrier calls signalStellFehler with its merk.
void Signale::bueSchrankeStellen(const signalStellBefehl& b) {
  std::string zentrale;
  {
    base::MutexLock lock(s_.mu);
    zentrale = itfNameIn(s_.project, b.itf);
  }
  std::optional<project::Interface> itf = s_.treiber().interfaceByRoleOrID("switch", b.itf);
  if (!itf) {
    log(signale::bueSatzKeineZentrale(zentrale, b));
    signalStellFehler(b.merk);
    return;
  }
  const drv::Device dev = deviceFromInterface(*itf);
  // Each send has its own deadline: one hanging device must not stop every later barrier and
  // signal of the shared sender.
  auto [ctx, abbruch] = base::withTimeout(base::Context::background(), kBueSendFrist, s_.clock());
  // From here on each way out has to call abbruch to end the deadline started above, including any
  // early return added later.
  base::Result<void> r;
  if (b.proto == "pv") {
    bool sim = false;
    {
      base::MutexLock lock(s_.mu);
      sim = s_.simOn;
    }
    if (sim) {
      // Dropped during the dry run: forgotten, so the real barrier gets the word afterwards.
      abbruch();
      signalStellFehler(b.merk);
      return;
    }
    std::shared_ptr<drv::pravikSwitcher> sw = s_.pravik().pravikSwitcherFor(dev);
    if (!sw) {
      abbruch();
      log(signale::bueSatzKannNicht(zentrale, b));
      signalStellFehler(b.merk);
      return;
    }
    // A set pvKnotenSenden takes the place of the direct SetNode, but the switcher must have been
    // found in both cases.
    r = nachbarn.pvKnotenSenden ? nachbarn.pvKnotenSenden(ctx, dev, b.addr, b.aspekt)
                                : sw->SetNode(ctx, dev, b.addr, b.aspekt);
    // Only a successful send drops the cached nodes of this interface, since the cache may still
    // hold the former value.
    if (r) s_.pravik().pravikNodesCacheVerwerfenMit(itf->ID, false);
  } else {
    std::shared_ptr<drv::AccessoryController> ctl =
        drv::MatchAccessory(s_.treiber().registry().get(), dev);
    if (!ctl) {
      abbruch();
      log(signale::bueSatzKannNicht(zentrale, b));
      signalStellFehler(b.merk);
      return;
    }
    const drv::AccessoryCommand c{.Address = b.addr, .Protocol = b.proto, .State = b.aspekt};
    // The callback can run after this function has returned, so it holds its own copies of
    // zentrale and b. A failed switch-off is only logged there and does not change r.
    base::Result<base::Chan<base::Unit>> fertig = s_.weichen().zubehoerPulsEin(
        ctx, ctl, kSignalPuls, {},
        [this, zentrale, b](const base::Error& e) {
          log(signale::bueSatzPulsAus(zentrale, b, e.message()));
        },
        dev, c);
    // Waiting keeps the shared sender from starting the next job while this pulse is still on. The
    // limit of the pulse time plus two send deadlines keeps a missing reply from holding it up for
    // good.
    if (fertig) {
      // The pulse's own task ends it within its switch-off deadline.
      base::select(base::recvCase(*fertig),
                   base::timeoutCase(s_.clock(), kSignalPuls + kBueSendFrist + kBueSendFrist));
    } else {
      r = base::fail(fertig.error());
    }
  }
  // The context was handed to the pulse, so it is ended only after the wait.
  abbruch();
  if (!r) {
    log(signale::bueSatzFehler(zentrale, b, r.error().message()));
    signalStellFehler(b.merk);
    return;
  }
  log(signale::bueSatzGestellt(zentrale, b));
}

// --- Articles and addresses ---

std::vector<zubehoerBueArtikel> Signale::zubehoerBueLocked() {
  // Builds one article per barrier, not per crossing: a crossing with both sides gives two entries
  // with the same name and Objekt but different ids.
  std::vector<zubehoerBueArtikel> aus;
  for (const follower::FollowerBue& b : bue_.topo) {
    const std::string name = signale::bueName(b);
    const signale::BueAnzeige* a = nullptr;
    if (bue_.anzeige)
      if (auto it = bue_.anzeige->find(b.ID); it != bue_.anzeige->end()) a = &it->second;
    for (const auto& [seite, sch] : schranken(b)) {
      zubehoerBueArtikel z;
      z.ID = "bue:" + b.ID + ":" + seite;
      z.Art = "bue";
      z.Bauform = seite;
      z.Name = z.ObjektName = name;
      z.Objekt = b.ID;
      z.Itf = sch->Itf;
      z.ItfName = itfNameIn(s_.project, sch->Itf);
      z.Proto = sch->Proto.empty() ? "dcc" : sch->Proto;
      // A barrier without an address shows -1, which keeps it apart from a real address 0.
      z.Addr = sch->Addr.value_or(-1);
      z.Invert = sch->Invert;
      // The condition binds before the choice, so a crossing without a display reads as 0, the
      // same as a side whose flag is not set.
      z.Lage = a && (seite == "links" ? a->Links : a->Rechts) ? 1 : 0;
      aus.push_back(std::move(z));
    }
  }
  return aus;
}

// The asked protocol is trimmed and put in lower case, and empty means "dcc" on both sides: " DCC
// " finds a barrier with no protocol. A barrier without an address owns none, and the first match
// in map order names the crossing.
std::string Signale::bueFuerAdresseLocked(const std::string& itf, const std::string& proto,
                                          int64_t addr) {
  std::string gefragt(base::trimSpace(proto));
  for (char& ch : gefragt) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (gefragt.empty()) gefragt = "dcc";
  for (const follower::FollowerBue& b : bue_.topo)
    for (const auto& [seite, sch] : schranken(b))
      if (sch->Itf == itf && (sch->Proto.empty() ? "dcc" : sch->Proto) == gefragt && sch->Addr &&
          *sch->Addr == addr)
        return signale::bueName(b);
  return "";
}

void Signale::bueBereichKonflikte(
    const std::function<bool(const std::string&, const std::string&)>& imBereich,
    const std::function<void(int64_t, const std::string&)>& melden) {
  // Each barrier is reported on its own, so a crossing with both addresses in the range is
  // reported twice. The protocol is passed as stored, so imBereich must cope with an empty one.
  for (const follower::FollowerBue& b : bue_.topo)
    for (const auto& [seite, sch] : schranken(b))
      if (sch->Addr && imBereich(sch->Itf, sch->Proto))
        melden(*sch->Addr, "der Bahnübergang „" + signale::bueName(b) + "“");
}

}  // namespace talvor::server
