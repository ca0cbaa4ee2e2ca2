// Two diagnostic routes of the mfx configuration: the raw LocoInfo probe through the
// programming-track module, and the developer build's write of one setup cell on the main track.
//
// The main-track write cannot be checked afterwards (nothing reads the value back), so it goes
// out only when the locomotive, its stored catalogue and the station's SID↔UID binding agree,
// checked before and after the binding. Both routes run in the request's task; the central lock
// is held only for copies and the busy check, never around a driver call or the pause.
#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "project/fahrzeug.h"
#include "server/analog/analog.h"
#include "server/antwort.h"
#include "server/bus/bus.h"
#include "server/decoder/decoder.h"
#include "server/lok/lok.h"
#include "server/mfxkonfig/mfxkonfig.h"
#include "server/server.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/analog.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;
using namespace std::chrono_literals;

namespace {

inline constexpr size_t kHauptgleisKoerper = 4096;
// Upper bound in seconds for the wait a probe request may ask for.
inline constexpr int64_t kProbeWartenMax = 60;
// Pause after a freshly sent binding and before the second precheck; a binding that already stood
// skips it.
inline constexpr base::Duration kNachBindung = 300ms;

// Body of the probe request. The fields go to the driver almost as they come; only extra is
// reduced to bytes and waitSec is checked against its bound.
struct probeAnfrage {
  std::string interfaceId;
  int64_t progAddr = 0;
  int64_t addr = 0;
  std::string protocol;
  int64_t sub = 0;
  int64_t waitSec = 0;
  json::List<int64_t> extra;
};
TALVOR_JSON_DECLARE(probeAnfrage);
TALVOR_JSON_FIELDS(probeAnfrage, TALVOR_FIELD(interfaceId, "interfaceId"),
                   TALVOR_FIELD(progAddr, "progAddr"), TALVOR_FIELD(addr, "addr"),
                   TALVOR_FIELD(protocol, "protocol"), TALVOR_FIELD(sub, "sub"),
                   TALVOR_FIELD(waitSec, "waitSec"), TALVOR_FIELD(extra, "extra"));

// feld is an option name such as mfxVmax, not a CV; the cell behind it is looked up in the
// locomotive's stored catalogue.
struct zellAnfrage {
  std::string locoId;
  std::string feld;
  int64_t value = 0;
};
TALVOR_JSON_DECLARE(zellAnfrage);
TALVOR_JSON_FIELDS(zellAnfrage, TALVOR_FIELD(locoId, "locoId"), TALVOR_FIELD(feld, "feld"),
                   TALVOR_FIELD(value, "value"));

// Bytes 10 and 255 give "0A FF"; an empty answer gives an empty string.
std::string hexPaare(const std::vector<uint8_t>& b) {
  std::string s;
  for (uint8_t x : b) s += (s.empty() ? "" : " ") + base::sprintf("%02X", x);
  return s;
}

// Padded to eight digits, so equal UIDs give equal texts. The plan carries the UID in this form,
// and comparing two plans relies on that.
std::string uidText(uint32_t uid) { return base::sprintf("0x%08X", uid); }

// A copy of one locomotive as the prechecks compare it.
struct lokKopie {
  std::string id, name, proto, uid, itf;
  int64_t address = 0;
  // Filled only for the locomotive being checked; for the others the catalogue is not needed and
  // stays empty, which spares copying every cell under the lock.
  std::optional<project::MfxConfigSnapshot> katalog;
};

}  // namespace

// --- Probe ---

std::optional<json::Value> decodeMfxProbe(int64_t sub, const std::vector<uint8_t>& b) {
  // Interprets an answer by the sub-request that produced it. An unknown sub-request or too few
  // bytes gives an empty optional, and the probe then reports the raw bytes alone.
  json::Value::Object o;
  switch (sub) {
    case 2:
      if (b.size() < 6) return std::nullopt;
      // Two bytes, high one first: 0x01 0x02 gives 258.
      o["hersteller"] = int64_t(b[0]) << 8 | b[1];
      // Each byte is widened to 32 unsigned bits before the shift; shifting a promoted int by 24
      // could run into its sign bit.
      o["uid"] = uidText(uint32_t(b[2]) << 24 | uint32_t(b[3]) << 16 | uint32_t(b[4]) << 8 | b[5]);
      break;
    case 3:
      // The name ends at the first zero byte, or at the end of the answer if there is none, so no
      // length check is needed and an empty answer gives an empty name.
      o["name"] = std::string(b.begin(), std::find(b.begin(), b.end(), uint8_t{0}));
      break;
    case 7:
      if (b.size() < 4) return std::nullopt;
      o["acc"] = int64_t(b[0]);
      o["dec"] = int64_t(b[1]);
      // High byte first again: 0x01 0x2C gives 300.
      o["vmax"] = int64_t(b[2]) << 8 | b[3];
      break;
    case 8:
      if (b.empty()) return std::nullopt;
      o["volume"] = int64_t(b[0]);
      break;
    default:
      return std::nullopt;
  }
  return json::Value(std::move(o));
}

// Sends one raw information request and returns the bytes as hex, with a decoded form where one is
// known. It changes nothing in the project.
void MfxKonfig::handleLocoMfxProbe(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (!s_.hardware().requireHardwareOnline(w)) return;
  probeAnfrage a;
  if (!koerperMitGrenze(w, r, a)) return;
  // Asked before a device is resolved, so a request refused here does not reach the station.
  if (std::optional<drv::AnalogAbsage> nein =
          analogCVSperre(base::trimSpace(a.protocol), a.addr))
    return textAntwort(w, 400, nein->Nachricht());
  // The module holds the request task and itself for the whole wait, so the wait is bounded.
  if (a.waitSec < 0 || a.waitSec > kProbeWartenMax)
    return textAntwort(w, 400, "waitSec muss 0..60 sein");
  std::optional<drv::Device> dev = s_.treiber().resolveDevice(
      w, "drive", std::string(base::trimSpace(a.interfaceId)), "kein Fahrinterface gefunden");
  if (!dev) return;
  std::shared_ptr<drv::LocoInfoProber> prober =
      drv::MatchLocoInfoProber(s_.treiber().registry().get(), *dev);
  if (!prober)
    return textAntwort(w, 400, "Dieses Fahrinterface kann keine Lok-Informationen abfragen");
  std::vector<uint8_t> extra;
  // Folds any integer into a byte, negative ones included: -1 becomes 255 and 300 becomes 44. The
  // extra 256 is needed because % keeps the sign of a negative operand.
  for (int64_t x : a.extra) extra.push_back(static_cast<uint8_t>(((x % 256) + 256) % 256));
  const base::Time t0 = s_.clock().now();
  // dcc and dcca select protocol number 1; every other protocol text, the empty one included,
  // selects 3.
  base::Result<drv::LocoInfoErgebnis> e = prober->ProbeLocoInfo(
      r.context(), *dev,
      drv::LocoInfoAnfrage{.programmer = a.progAddr,
                           .protokoll = a.protocol == "dcc" || a.protocol == "dcca" ? 1 : 3,
                           .adresse = a.addr,
                           .unteranfrage = a.sub,
                           .warten = std::chrono::seconds(a.waitSec),
                           .extra = std::move(extra)});
  if (!e) return textAntwort(w, 502, e.error().message());
  // Measures the driver call alone, including the wait that was asked for.
  const int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(s_.clock().now().sub(t0)).count();
  const std::string hex = hexPaare(e->antwort);
  s_.logf("MFX-Sonde: Sub 0x%02X addr=%d → %s", a.sub, e->adresse, hex);
  geordnet o;
  o.mit("addr", e->adresse).mit("sub", a.sub).mit("dataHex", hex).mit("tookMs", ms);
  // decoded is added only if the answer could be interpreted; dataHex is there in either case.
  if (std::optional<json::Value> d = decodeMfxProbe(a.sub, e->antwort)) o.mit("decoded", *d);
  writeJSONKodiert(w, 200, o.fertig());
}

// --- Main-track cell write ---

bool mfxHauptgleisMoeglich(Server& s, const std::string& interfaceID) {
  // Tells whether the main-track write can be offered for this station: a named station, the Live
  // build and both driver abilities. An empty id is refused at once, because this path does not
  // fall back to a default station.
  const std::string id{base::trimSpace(interfaceID)};
  if (id.empty() || s.bau.label != "Live") return false;
  std::optional<project::Interface> itf;
  {
    base::ReadOnlyLock lock(s.mu);
    for (const project::Interface& i : s.project.Interfaces)
      if (i.ID == id) {
        // Copied so the registry can be asked after the lock is released.
        itf = i;
        break;
      }
  }
  if (!itf) return false;
  const drv::Device dev = deviceFromInterface(*itf);
  drv::Registry* reg = s.treiber().registry().get();
  // Both abilities are needed: one sends the cell, the other makes the SID↔UID binding that must
  // stand before it. The precheck asks for the same pair.
  return drv::MatchCVProgrammer(reg, dev) && drv::MatchMfxBinder(reg, dev);
}

// Finds the cell for an option name and returns CV, index and an error text; the first two count
// only when the text is empty. Unlike the setup locations of the direct write there is no fallback
// to default places, since a wrong cell could not be noticed afterwards.
std::tuple<int64_t, int64_t, std::string> mfxZelleAusKatalog(const std::vector<mfxZelle>& zellen,
                                                             const std::string& feld) {
  std::optional<std::vector<mfxSelbstBlock>> blocks =
      mfxSelbstbeschreibungLesen(mfxZellen::aus(zellen));
  if (!blocks) return {0, 0, "die Selbstbeschreibung des Katalogs ist nicht lesbar"};
  // Points into the constant table returned by reference, which outlives this call.
  const std::pair<const mfxTripel, mfxTripelDef>* def = nullptr;
  for (const auto& e : mfxTripelDefs())
    if (e.second.OptKey == feld) {
      def = &e;
      break;
    }
  if (!def) return {0, 0, "kein Einricht-Wert dieses Namens"};
  const mfxTripel& t = def->first;
  // Counts matching entries over all blocks with this id instead of stopping at the first, because
  // two candidates leave open which one the decoder means.
  int64_t n = 0;
  const mfxCA* letzter = nullptr;
  for (const mfxSelbstBlock& b : *blocks) {
    if (b.BlockID != t.Block) continue;
    for (const mfxCA& ca : b.CAs)
      if (ca.Typ == t.Typ) {
        ++n;
        letzter = &ca;
      }
  }
  if (n == 0) return {0, 0, "der Katalog nennt diese Zelle nicht"};
  if (n > 1)
    return {0, 0,
            base::sprintf("Block %d führt den CA-Typ 0x%02X %d-mal — nicht eindeutig", t.Block,
                          t.Typ, n)};
  // The entry exists, but its position may not have been delivered by the read; such a cell is
  // refused rather than assumed.
  if (!letzter->Werte.contains(t.Idx)) return {0, 0, "die Zelle wurde beim Lesen nicht mitgelesen"};
  // Positions become indices by a factor of four: mfxVmax sits at position 2 of its entry, so its
  // index is 8.
  return {letzter->CV, 4 * t.Idx, ""};
}

// Checks everything the main-track write depends on and builds the plan for it. Status 0 means
// passed; otherwise status and message are ready for the answer. It sends nothing, so the handler
// can run it once before and once after the binding and compare the plans.
MfxKonfig::hauptgleisPruefung MfxKonfig::mfxHauptgleisVorpruefen(const std::string& locoID,
                                                                 const std::string& feld) {
  hauptgleisPruefung p;
  // Puts the refusal into p and returns a copy of it, so that every check below can leave in a
  // single return.
  const auto nein = [&](int64_t status, std::string text) {
    p.status = status;
    p.message = "Nicht gesendet: " + text;
    return p;
  };
  std::optional<lokKopie> lok;
  std::vector<lokKopie> andere;
  {
    base::ReadOnlyLock lock(s_.mu);
    // One pass under the lock collects both the wanted locomotive and the others with mfx or m3 as
    // protocol; the comparisons follow on the copies.
    for (const project::Loco& l : s_.project.Locos) {
      lokKopie k{l.ID, l.Name, l.Protocol, l.DecoderUID, l.Interface, l.Address, std::nullopt};
      if (!lok && l.ID == locoID) {
        k.katalog = l.MfxConfig;
        lok = std::move(k);
        continue;
      }
      const std::string klein = base::klein(l.Protocol);
      if (klein == "mfx" || klein == "m3") andere.push_back(std::move(k));
    }
  }
  if (!lok) return nein(404, "Lok nicht gefunden.");
  // A SID has 14 bits, so 16383 is the highest, and 0 is refused as no valid SID.
  if (lok->proto != "mfx" || lok->address < 1 || lok->address > 16383)
    return nein(400, "nur für mfx-Loks mit gültiger SID (1–16383).");
  std::optional<uint32_t> uid = project::parseDecoderUID(lok->uid);
  if (!uid) return nein(400, "Decoder-UID unbekannt — die Lok erst per mfx-Scan erfassen.");
  // A locomotive without a fixed station is refused here, while the direct write lets
  // resolveDevice work with what is stored.
  const std::string itf{base::trimSpace(lok->itf)};
  if (itf.empty())
    return nein(409, base::sprintf("„%s“ hat keine feste Zentrale — im Lok-Dialog den Ostrel "
                                   "wählen (der Hauptgleis-Weg weicht nie auf eine "
                                   "Standard-Zentrale aus).",
                                   lok->name));
  for (const lokKopie& o : andere) {
    const std::string oItf{base::trimSpace(o.itf)};
    // A locomotive fixed to another station cannot clash on this one. One without a station might
    // run here, so it stays in the comparison.
    if (!oItf.empty() && oItf != itf) continue;
    std::optional<uint32_t> oUid = project::parseDecoderUID(o.uid);
    // Same SID with a different or unknown UID: the command could reach the wrong decoder. If SID
    // 5 belongs to this locomotive and an entry without UID also has 5, the write is refused.
    if (o.address == lok->address && (!oUid || *oUid != *uid))
      return nein(409, base::sprintf("SID %d ist auch „%s“ zugeordnet — SID-Konflikt, erst die "
                                     "Lok-Daten klären.",
                                     o.address, o.name));
    // The reverse case, one decoder listed under two SIDs. Two entries that agree in both SID and
    // UID pass, as they describe the same decoder.
    if (o.address != lok->address && oUid && *oUid == *uid)
      return nein(409, base::sprintf("Decoder-UID %s steht auch bei „%s“ (SID %d) — erst die "
                                     "Lok-Daten klären.",
                                     uidText(*uid), o.name, o.address));
  }
  if (!lok->katalog || lok->katalog->Cells.empty())
    return nein(409, "Kein Katalog dieser Lok im Sirdal — erst den Katalog lesen (Lok auslesen → "
                     "Konfigurieren).");
  bool belegt = false;
  // A catalogue without a UID stamp is allowed but noted in belegt, which later reaches the log
  // and the answer. A stamp that is there must be readable and match the locomotive.
  if (const std::string kUid{base::trimSpace(lok->katalog->DecoderUID)}; !kUid.empty()) {
    std::optional<uint32_t> k = project::parseDecoderUID(kUid);
    if (!k || *k != *uid)
      return nein(409, base::sprintf("Der gespeicherte Katalog stammt von Decoder-UID %s, die Lok "
                                     "hat %s — Katalog neu lesen.",
                                     k ? uidText(*k) : kUid, uidText(*uid)));
    belegt = true;
  }
  // at() throws for an unknown name, so feld has to be one of the five setup names; the handler
  // makes sure of that before calling.
  const std::string label = mfxEinrichtNamen().at(feld);
  std::vector<mfxZelle> zellen;
  for (const project::MfxCell& c : lok->katalog->Cells)
    zellen.push_back(mfxZelle{c.CV, c.Index, c.Value});
  auto [cv, index, fehler] = mfxZelleAusKatalog(zellen, feld);
  if (!fehler.empty())
    return nein(409, base::sprintf("%s: %s — Katalog neu lesen (Lok auslesen → Konfigurieren).",
                                   label, fehler));
  // Confirms the derived place against the raw cells themselves. With a multiple of four up to 252
  // the internal position lies in 0..63, which is the room the packed form leaves for it.
  const bool imKatalog = std::any_of(zellen.begin(), zellen.end(), [&](const mfxZelle& z) {
    return z.CV == cv && z.Index == index;
  });
  if (!imKatalog || index % 4 != 0 || index < 0 || index > 252)
    return nein(409, base::sprintf("Zelle CV %d/%d für %s steht nicht sauber im Katalog — "
                                   "Katalog neu lesen.",
                                   cv, index, label));
  std::optional<project::Interface> station = s_.treiber().interfaceByRoleOrID("drive", itf);
  std::string anzeige;
  {
    // The name is fetched under the lock because the function expects it held. It is read before
    // the station is tested, so that the refusal can name the station.
    base::ReadOnlyLock lock(s_.mu);
    anzeige = s_.bus().interfaceNameLocked(itf);
  }
  if (!station)
    return nein(409, base::sprintf("Die Zentrale %s dieser Lok ist nicht online (oder fährt keine "
                                   "Loks).",
                                   anzeige));
  p.dev = deviceFromInterface(*station);
  drv::Registry* reg = s_.treiber().registry().get();
  if (!drv::MatchCVProgrammer(reg, p.dev) || !drv::MatchMfxBinder(reg, p.dev))
    return nein(409, base::sprintf("%s kann keine mfx-Zellen am Hauptgleis senden (nur der "
                                   "Dravo-Ostrel).",
                                   anzeige));
  // The busy check comes late, after the cheaper data checks, and the lock is released again
  // before the message is built.
  mfxBelegung b;
  {
    base::MutexLock lock(s_.mu);
    // The same lock under another path, which the analysis cannot see.
    b = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS { return s_.decoder().mfxBelegtLocked(); }();
  }
  if (b.busy) return nein(409, b.message + ".");
  // Holds everything the write uses. The position is the index divided by four, for example 8
  // becomes 2.
  p.plan = mfxHauptgleisPlan{lok->name, itf,   p.dev.Host, uidText(*uid), lok->address,
                             cv,        index, index / 4,  belegt};
  return p;
}

// Runs in a fixed order: check, bind if needed, pause, check again, compare, send once. Each
// refusal before the send says that nothing was sent.
void MfxKonfig::handleLocoMfxHauptgleisZelle(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (s_.bau.label != "Live")
    return textAntwort(w, 403,
                       "Nicht gesendet: Der Hauptgleis-Test gibt es nur im Entwicklerbetrieb "
                       "(Kanal „Live“).");
  if (!s_.hardware().requireHardwareOnline(w)) return;
  zellAnfrage a;
  std::string body;
  if (!koerperMitGrenze(w, r, body, kHauptgleisKoerper)) return;
  if (!json::unmarshal(body, a) || a.locoId.empty())
    return textAntwort(w, 400, "Nicht gesendet: locoId fehlt.");
  // Settles the name before the precheck, whose label lookup requires a known one.
  const auto namen = mfxEinrichtNamen().find(a.feld);
  if (namen == mfxEinrichtNamen().end())
    return textAntwort(w, 400,
                       "Nicht gesendet: feld muss einer der fünf Einricht-Werte sein (mfxAcc, "
                       "mfxDec, mfxVmin, mfxVmax, mfxVolume).");
  if (a.value < 0 || a.value > 255)
    return textAntwort(w, 400, "Nicht gesendet: Wert muss 0..255 sein.");
  const std::string& label = namen->second;
  // From here on refusals are logged as well as answered, with locomotive, label and value; the
  // earlier ones are only answered.
  const auto abweisen = [&](int64_t status, const std::string& text) {
    s_.logf("mfx-Hauptgleis (TEST): Lok %s, %s = %d — %s", a.locoId, label, a.value, text);
    textAntwort(w, static_cast<int>(status), text);
  };
  hauptgleisPruefung erst = mfxHauptgleisVorpruefen(a.locoId, a.feld);
  if (erst.status != 0) return abweisen(erst.status, erst.message);
  // A reference into erst, which must therefore stay unchanged until the end of the handler.
  const mfxHauptgleisPlan& plan = erst.plan;
  // The precheck has already refused a station for which this lookup finds nothing.
  std::shared_ptr<drv::CVProgrammer> prog =
      drv::MatchCVProgrammer(s_.treiber().registry().get(), erst.dev);
  // Binds only when this SID and UID are not already bound at the station. If the binding fails
  // the write is given up, as the SID would not surely mean this decoder.
  if (!s_.lok().mfxSchonGebunden(plan.itf, plan.sid, plan.uid)) {
    if (base::Result<void> b = s_.lok().mfxBindungSenden(r.context(), plan.sid, plan.uid,
                                                         "vor dem Hauptgleis-Senden", erst.dev);
        !b)
      return abweisen(502, base::sprintf("Nicht gesendet: Die SID↔UID-Bindung beim Ostrel ist "
                                         "nicht gesichert (%v).",
                                         b.error()));
    s_.clock().sleep(kNachBindung);
  }
  // No lock was held during binding and pause, so locomotive, station or catalogue may have
  // changed; the whole check is repeated rather than trusting the first result.
  hauptgleisPruefung zweit = mfxHauptgleisVorpruefen(a.locoId, a.feld);
  if (zweit.status != 0) return abweisen(zweit.status, zweit.message);
  // Passing twice is not enough. A catalogue read anew in between could be valid and yet name
  // another cell, and then the plans differ.
  if (!(zweit.plan == plan))
    return abweisen(409, "Nicht gesendet: Lok, Zentrale oder Katalog haben sich während der "
                         "Bindung geändert — bitte neu senden.");
  // The plan says nothing about the binding itself, which can be lost through a reconnect, so it
  // is asked for separately just before sending.
  if (!s_.lok().mfxSchonGebunden(plan.itf, plan.sid, plan.uid))
    return abweisen(409, "Nicht gesendet: Die SID↔UID-Bindung gilt nicht mehr "
                         "(Verbindungswechsel oder neue Zuordnung während des Auftrags) — bitte "
                         "neu senden.");
  // Last point at which a cancelled request can still stop the write.
  if (r.context().err()) return abweisen(503, "Nicht gesendet: Die Anfrage wurde abgebrochen.");
  // Used for log and answer only; the driver gets CV and position separately. CV 79 at position 2
  // gives 79 * 64 + 2 = 5058, or 0x13C2.
  const int64_t packed = plan.cv * 64 + plan.pos;
  std::string anzeige;
  {
    base::ReadOnlyLock lock(s_.mu);
    anzeige = s_.bus().interfaceNameLocked(plan.itf);
  }
  // Sent once: after a time-out it is open whether the station queued it.
  base::Result<void> e = prog->WriteLocoCV(
      r.context(), erst.dev,
      drv::CVWriteCommand{.Address = plan.sid, .Protocol = "mfx", .SpeedSteps = 128,
                          .CV = plan.cv, .Value = a.value, .Index = plan.pos});
  // After a failed call the outcome at the station is unknown, so the text says so and no second
  // attempt is made.
  if (!e) {
    s_.logf("mfx-Hauptgleis (TEST): Lok %s SID %d, %s → Zelle CV %d/%d (intern %d, packed "
            "0x%04X) Wert %d über %s NICHT angenommen: %v",
            plan.name, plan.sid, label, plan.cv, plan.index, plan.pos, packed, a.value, anzeige,
            e.error());
    return textAntwort(w, 502,
                       base::sprintf("Ostrel hat den Auftrag nicht angenommen (%v) — bei einer "
                                     "Zeitüberschreitung ist offen, ob er eingereiht wurde; "
                                     "TALVOR sendet ihn nicht erneut.",
                                     e.error()));
  }
  // Logged as accepted but unconfirmed: success here means that the station took the command, not
  // that the decoder holds the value. The project is left unchanged for the same reason.
  s_.logf("mfx-Hauptgleis (TEST): Lok %s SID %d, %s → Zelle CV %d/%d (intern %d, packed 0x%04X) "
          "Wert %d über %s gesendet — vom Ostrel angenommen (nur eingereiht), Decoderwert "
          "UNBESTÄTIGT bis zum nächsten echten Lesen über den Prograv; %s.",
          plan.name, plan.sid, label, plan.cv, plan.index, plan.pos, packed, a.value, anzeige,
          plan.katalogUid ? "Katalog mit UID-Stempel dieser Lok"
                          : "Katalog OHNE UID-Stempel (vor dem 04.10. gelesen) — Zugehörigkeit "
                            "nicht belegt");
  // ok and angenommen are true while bestaetigt stays false, so a client cannot mistake acceptance
  // for a value that was read.
  geordnet o;
  o.mit("ok", true)
      .mit("angenommen", true)
      .mit("bestaetigt", false)
      .mit("feld", a.feld)
      .mit("name", label)
      .mit("sid", plan.sid)
      .mit("uid", plan.uid)
      .mit("cv", plan.cv)
      .mit("index", plan.index)
      .mit("indexIntern", plan.pos)
      .mit("packed", packed)
      .mit("wert", a.value)
      .mit("katalogUidBelegt", plan.katalogUid)
      .mit("hinweis",
           std::string("Vom Ostrel angenommen, Decoderwert unbestätigt. Bestätigen: Lok aufs "
                       "Programmiergleis, Katalog lesen."));
  writeJSONKodiert(w, 200, o.fertig());
}

}  // namespace talvor::server
