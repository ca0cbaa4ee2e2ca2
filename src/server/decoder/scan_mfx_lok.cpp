// Locomotives from an mfx scan: the owner of a decoder UID, the known locomotive of a rescan,
// and creating or refreshing a locomotive from what the scan read. Each takes the central lock
// for the change only and saves after releasing it.
#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "project/fahrzeug.h"
#include "server/decoder/decoder.h"
#include "server/decoder/jobs.h"
#include "server/decoder/lokvorgaben.h"
#include "server/decoder/symbole.h"
#include "server/mfxkonfig/mfxkonfig.h"
#include "server/projekt/lauf.h"
#include "server/zustand/oberflaeche.h"

namespace talvor::server {

namespace {

// Always eight uppercase hex digits, padded with zeros: 0x1A2B becomes "0x00001A2B".
// findMfxLocoByUID compares this text exactly, so a change of format here would stop stored
// locomotives from being found.
std::string uidText(uint32_t uid) { return base::sprintf("0x%08X", uid); }

// Keeps the scan's order, one entry per function. A symbol without a usable name falls back to the
// key: F 5 with symbol 44 is named "F5" but keeps the icon "funktion".
json::List<project::LocoFunction> mfxFunktionen(const json::List<scanMFXFn>& fns) {
  std::vector<project::LocoFunction> out;
  for (const scanMFXFn& f : fns) {
    std::string name = mfxFnName(f.Symbol);
    if (name.empty()) name = base::sprintf("F%d", f.F);
    out.push_back({.F = f.F,
                   .Name = std::move(name),
                   .Mode = f.Moment ? "moment" : "toggle",
                   .Icon = std::string(mfxSymbolIcon(f.Symbol))});
  }
  return json::List<project::LocoFunction>(std::move(out));
}

// The coarse values first, the exact setup values over them.
void mfxOptionenSetzen(project::Loco& l, const scanMFXResult& m) {
  // Keyed access below needs an object; whatever else stood in Options is dropped.
  if (!l.Options.isObject()) l.Options = json::Value::Object{};
  // Values that were not read leave the stored ones untouched, which matters on a refresh.
  if (m.dynOK) {
    l.Options["mfxAcc"] = m.Acc;
    l.Options["mfxDec"] = m.Dec;
  }
  if (m.volOK) l.Options["mfxVolume"] = m.Volume;
  if (m.Setup) m.Setup->applyTo(l.Options);
}

locoScanResult mfxErgebnis(const project::Loco& l, const scanMFXResult& m) {
  return {.Created = true,
          .LocoID = l.ID,
          .Name = l.Name,
          .Address = l.Address,
          .Protocol = "mfx",
          .SpeedSteps = l.SpeedSteps,
          .MFX = m};
}

}  // namespace

// Returns copies of ID and name, so the result stays valid once the lock is gone. If several
// locomotives carry the UID, the first in project order wins; no open project and no match both
// give nullopt.
std::optional<std::pair<std::string, std::string>> Decoder::findMfxLocoByUID(uint32_t uid) {
  const std::string text = uidText(uid);
  base::ReadOnlyLock lock(s_.mu);
  if (s_.projectPath.empty()) return std::nullopt;
  for (const project::Loco& l : s_.project.Locos)
    if (l.DecoderUID == text) return std::pair{l.ID, l.Name};
  return std::nullopt;
}

base::Result<scanKnownLoco> Decoder::resolveKnownScanLoco(const std::string& locoId) {
  base::ReadOnlyLock lock(s_.mu);
  if (!s_.projectPath.empty())
    for (const project::Loco& l : s_.project.Locos) {
      if (l.ID != locoId) continue;
      if (!base::equalFoldASCII(l.Protocol, "mfx"))
        return base::fail(base::sprintf("Lok %q ist keine mfx-Lok", l.Name));
      // The scan needs the UID as a number, so text that does not parse ends here with a request
      // for a normal scan.
      std::optional<uint32_t> uid = project::parseDecoderUID(l.DecoderUID);
      if (!uid)
        return base::fail(base::sprintf(
            "Lok %q hat keine Decoder-UID — bitte einmal normal scannen (mit Suche)", l.Name));
      return scanKnownLoco{.LocoID = l.ID, .SID = l.Address, .UID = *uid};
    }
  // Reached without an open project as well as with an unknown ID.
  return base::fail("Lok nicht gefunden");
}

base::Result<locoScanResult> Decoder::createScannedMfxLoco(const scanMFXResult& m) {
  const std::string sprache = s_.oberflaeche().sprache().Lesen().gilt;
  project::Loco l;
  l.Protocol = "mfx";
  l.SpeedSteps = 128;
  l.ID = newScanLocoID();
  // The fallback name depends on the interface language and the SID.
  l.Name = m.Name.empty() ? lokNameMfx(sprache, m.SID) : m.Name;
  l.Address = m.SID;
  l.DecoderUID = uidText(m.UID);
  l.Interface = m.Interface;
  l.Functions = mfxFunktionen(m.Fns);
  l.Options = json::Value::Object{};
  mfxOptionenSetzen(l, m);
  (void)mfxRampenSetzen(l);
  if (base::Result<void> ok = scanLokEinfuegen(l); !ok) return base::fail(ok.error());
  return mfxErgebnis(l, m);
}

// Address and UID always follow the scan, whereas interface, name and functions change only if the
// scan delivered something for them.
base::Result<locoScanResult> Decoder::refreshScannedMfxLoco(const std::string& id,
                                                            const scanMFXResult& m) {
  return scanLokAendern(id, [&](project::Loco& l) {
    s_.mfxKonfig().mfxBestaetigtVergessenLocked(id);
    l.Address = m.SID;
    l.Protocol = "mfx";
    const std::string neu = uidText(m.UID);
    // Must run before DecoderUID is overwritten, since it compares the old UID with the new one.
    l.MfxConfig = project::mfxKatalogBeiUIDWechsel(l.MfxConfig, l.DecoderUID, neu);
    l.DecoderUID = neu;
    if (!m.Interface.empty()) l.Interface = m.Interface;
    // Only an automatically given name is replaced; one chosen by the user survives the rescan.
    if (!m.Name.empty() && isAutoLocoName(l.Name)) l.Name = m.Name;
    mfxOptionenSetzen(l, m);
    // Replaces the whole list, including edited names and icons; an empty scan list keeps the old
    // one.
    if (!m.Fns.empty()) l.Functions = mfxFunktionen(m.Fns);
    return mfxErgebnis(l, m);
  });
}

}  // namespace talvor::server
