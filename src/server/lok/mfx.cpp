// mfx bindings: the SID↔UID pairs told to a command station, remembered per connection so each
// goes out once per connection; sent on connect, before a manual command and on call-up.
#include <algorithm>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "project/fahrzeug.h"
#include "server/antwort.h"
#include "server/lok/lok.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace lok_mfx_intern {

struct aufrufenAnfrage {
  std::string locoId;
};
TALVOR_JSON_DECLARE(aufrufenAnfrage);
TALVOR_JSON_FIELDS(aufrufenAnfrage, TALVOR_FIELD(locoId, "locoId"));

struct aufrufenAntwort {
  bool ok = true;
  bool bindung = false;
  std::string grund;
};
TALVOR_JSON_DECLARE(aufrufenAntwort);
TALVOR_JSON_FIELDS(aufrufenAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(bindung, "bindung"),
                   TALVOR_FIELD(grund, "grund", json::kOmitEmpty));

}  // namespace lok_mfx_intern

using namespace lok_mfx_intern;

namespace {

// Drops every pair at this station that shares the SID or the UID, since a new binding displaces
// both. With (5, A) and (6, B) remembered, a call for (5, B) removes both. The set is changed in
// place, so callers hold s_.mu.
void paareEntfernen(mfxBindungsStand& st, const std::string& itf, int64_t sid, uint32_t uid) {
  std::erase_if(st.gebunden, [&](const mfxBindung& b) {
    return b.itfID == itf && (b.sid == sid || b.uid == uid);
  });
}

// Falls back to the ID when the interface is unknown or its name is blank, so a log line can still
// name the station. It reads the project, so callers hold s_.mu.
std::string interfaceNameIn(const project::File& p, const std::string& id) {
  for (const project::Interface& i : p.Interfaces)
    if (i.ID == id) return base::trimSpace(i.Name).empty() ? id : i.Name;
  return id;
}

}  // namespace

// Builds a new set and swaps the pointer instead of erasing in place. mfxBindungSenden compares
// that pointer before and after its send, so the swap is what tells it that the connection changed
// in between. This holds even when no pair is dropped.
void Lok::mfxBindungenVergessenLocked(const std::string& itf) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  if (!mfxGebunden) return;
  auto neu = std::make_shared<mfxBindungsStand>();
  for (const mfxBindung& b : mfxGebunden->gebunden)
    if (b.itfID != itf) neu->gebunden.insert(b);
  mfxGebunden = std::move(neu);
}

// A null pointer means nothing is remembered. A send under way sees it as a change too, and the
// next send creates a fresh set.
void Lok::mfxAlleVergessenLocked() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  mfxGebunden.reset();
}

// The caller holds s_.mu. An unusable UID or a SID below 1 counts as not bound, so the send is
// still attempted and its error reaches the log. The comparison uses the parsed UID, not its text.
bool Lok::mfxGebundenLocked(const std::string& itf, int64_t sid, const std::string& uidText) {
  const std::optional<uint32_t> uid = project::parseDecoderUID(uidText);
  if (!uid || sid < 1 || !mfxGebunden) return false;
  return mfxGebunden->gebunden.contains(mfxBindung{itf, sid, *uid});
}

bool Lok::mfxSchonGebunden(const std::string& itf, int64_t sid, const std::string& uidText) {
  base::MutexLock lock(s_.mu);
  return mfxGebundenLocked(itf, sid, uidText);
}

// Works in three steps: take the current set under the lock, talk to the station without the lock,
// then record the outcome under the lock. Callers must not hold s_.mu. Success means that the
// station accepted the pair and that it was remembered.
base::Result<void> Lok::mfxBindungSenden(const base::Context& ctx, int64_t sid,
                                         const std::string& uidText, const std::string& grund,
                                         const drv::Device& dev) {
  std::shared_ptr<drv::Registry> reg;
  std::string name;
  {
    base::MutexLock lock(s_.mu);
    // The shared pointer keeps the registry alive after the lock is released, even if s_.drivers
    // is replaced during the send.
    reg = s_.drivers;
    name = interfaceNameIn(s_.project, dev.ID);
  }
  std::shared_ptr<drv::MfxBinder> binder = drv::MatchMfxBinder(reg.get(), dev);
  if (!binder) return base::fail("Zentrale kennt keine SID↔UID-Bindung");
  const std::optional<uint32_t> uid = project::parseDecoderUID(uidText);
  if (!uid || sid < 1) {
    base::Error e(base::sprintf("SID %d / UID %q unbrauchbar", sid, uidText));
    s_.logf("mfx-Bindung: an %s NICHT gemeldet (%s): %v", name, grund, e);
    return base::fail(std::move(e));
  }
  std::shared_ptr<mfxBindungsStand> start;
  {
    base::MutexLock lock(s_.mu);
    // An empty set is created before the first send so that there is a pointer to compare. With
    // null before and null after, a reset during the send would go unnoticed.
    if (!mfxGebunden) mfxGebunden = std::make_shared<mfxBindungsStand>();
    start = mfxGebunden;
  }
  base::Result<void> r = binder->BindMfxLocoID(ctx, dev, sid, *uid);
  bool gewechselt = false;
  {
    base::MutexLock lock(s_.mu);
    // Old pairs go whatever the station answered, so after a refusal neither the old nor the new
    // pair counts as bound and the next drive command tries again. After an accepted change from
    // (3, A) to (4, A), only (4, A) remains.
    paareEntfernen(*start, dev.ID, sid, *uid);
    gewechselt = mfxGebunden != start;
    // After a switch the current set is a different object, and another send may already have
    // filled it, so conflicting pairs are removed there as well.
    if (gewechselt && mfxGebunden) paareEntfernen(*mfxGebunden, dev.ID, sid, *uid);
    if (r && !gewechselt) start->gebunden.insert(mfxBindung{dev.ID, sid, *uid});
  }
  if (!r) {
    s_.logf("mfx-Bindung: SID %d ↔ UID %s an %s NICHT angenommen (%s): %v", sid, uidText, name,
            grund, r.error());
    return r;
  }
  // The station said yes, but on a connection that may be gone, so the caller gets a failure and
  // the pair stays unremembered.
  if (gewechselt) {
    s_.logf("mfx-Bindung: SID %d ↔ UID %s an %s angenommen, aber die Verbindung wechselte "
            "währenddessen — nicht gemerkt (%s).",
            sid, uidText, name, grund);
    return base::fail("Verbindung wechselte während der Bindung");
  }
  s_.logf("mfx-Bindung: SID %d ↔ UID %s an %s gemeldet (0xCC, %s).", sid, uidText, name, grund);
  return {};
}

// Collects the pairs under s_.mu and sends them after releasing it, because mfxBindungSenden takes
// the same lock. It does not consult the remembered pairs: each matching locomotive is sent.
void Lok::mfxBindungenBeimVerbinden(const std::string& itf) {
  const bool standard = standardFahrInterface() == itf;
  struct paar {
    int64_t sid;
    std::string uid;
  };
  std::vector<paar> paare;
  std::optional<drv::Device> dev;
  std::string name;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Interface& i : s_.project.Interfaces)
      if (i.ID == itf) {
        dev = deviceFromInterface(i);
        break;
      }
    if (!dev) return;
    name = interfaceNameIn(s_.project, itf);
    for (const project::Loco& l : s_.project.Locos) {
      if (l.Protocol != "mfx" || l.DecoderUID.empty() || l.Address <= 0) continue;
      // A locomotive without an interface belongs to the default drive station, so it is included
      // only when itf is that station.
      if (l.Interface == itf || (l.Interface.empty() && standard))
        paare.push_back({l.Address, l.DecoderUID});
    }
  }
  if (paare.empty()) return;
  {
    std::shared_ptr<drv::Registry> reg;
    {
      base::MutexLock lock(s_.mu);
      reg = s_.drivers;
    }
    // Checked once up front; otherwise a station without binding support would produce a failure
    // per locomotive and a pointless summary line.
    if (!drv::MatchMfxBinder(reg.get(), *dev)) return;
  }
  int64_t angenommen = 0;
  // A failed pair does not stop the rest; it only lowers the first number in the summary, as in 2
  // of 3.
  for (const paar& p : paare)
    if (mfxBindungSenden(base::Context::background(), p.sid, p.uid, "beim Verbinden", *dev))
      ++angenommen;
  s_.logf("mfx-Bindung: %d von %d mfx-Lok(s) an %s beim Verbinden gemeldet.", angenommen,
          static_cast<int64_t>(paare.size()), name);
}

void Lok::mfxBindungenBeimOnline(const project::Interface& itf) {
  // An empty capability list counts as able to drive.
  const bool fahren = itf.Capabilities.empty() ||
                      std::find(itf.Capabilities.begin(), itf.Capabilities.end(), "drive") !=
                          itf.Capabilities.end();
  const bool strom = fahren &&
                     locoEventSourceFor(deviceFromInterface(itf));
  // A drive interface that has a locomotive event source gets nothing from here; one without it,
  // or one that cannot drive, is served at once.
  if (!strom) mfxBindungenBeimVerbinden(itf.ID);
}

// Sends the binding only if this pair is not yet remembered for the station, so repeated drive
// commands cost just a lookup. The lookup runs under s_.mu, the send after it.
void Lok::mfxBindungVorFahrbefehl(const base::Context& ctx, const std::string& proto,
                                  int64_t adresse, const drv::Device& dev) {
  if (proto != "mfx" || adresse <= 0) return;
  std::optional<std::string> uid;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Loco& l : s_.project.Locos) {
      if (l.Protocol != "mfx" || l.Address != adresse || l.DecoderUID.empty()) continue;
      // A record without an interface matches whichever station the command goes to.
      if (!l.Interface.empty() && l.Interface != dev.ID) continue;
      if (!mfxGebundenLocked(dev.ID, adresse, l.DecoderUID)) uid = l.DecoderUID;
      // The first matching record decides, bound or not; a later record with the same address is
      // not looked at.
      break;
    }
  }
  // The command follows whatever the station answers; a failure shows in the log only.
  if (uid) (void)mfxBindungSenden(ctx, adresse, *uid, "vor dem ersten Fahrbefehl", dev);
}

void Lok::handleLocoAufrufen(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  aufrufenAnfrage req;
  const base::Result<void> koerper = koerperLesen(r, req, kLokKoerperHoechstens);
  if (koerperZuGross(w, koerper)) return;
  if (!koerper || req.locoId.empty()) return textAntwort(w, 400, "locoId fehlt");
  bool online = false;
  std::optional<project::Loco> lok;
  {
    base::MutexLock lock(s_.mu);
    online = s_.hardwareOnline;
    for (const project::Loco& l : s_.project.Locos)
      if (l.ID == req.locoId) {
        lok = l;
        break;
      }
  }
  if (!lok) return textAntwort(w, 404, "Lok nicht gefunden");
  // Having nothing to bind is no error: the answer is ok true with bindung false.
  if (!online || lok->Protocol != "mfx" || lok->DecoderUID.empty() || lok->Address < 1)
    return writeJSON(w, aufrufenAntwort{});
  std::optional<project::Interface> itf = s_.treiber().interfaceByRoleOrID("drive", lok->Interface);
  if (!itf) return writeJSON(w, aufrufenAntwort{.grund = "Zentrale nicht online"});
  // The call-up sends without asking mfxSchonGebunden, so calling up a locomotive again repeats
  // the binding.
  base::Result<void> b =
      mfxBindungSenden(r.context(), lok->Address, lok->DecoderUID, "beim Aufrufen",
                       deviceFromInterface(*itf));
  writeJSON(w, aufrufenAntwort{.bindung = static_cast<bool>(b), .grund = ""});
}

}  // namespace talvor::server
