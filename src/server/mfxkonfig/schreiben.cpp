/*
 * Turns the raw data of an mfx write into checked values and user messages, keeping no state
 * between calls. On the way in, the JSON entries of a request become driver fields, and one bad
 * entry refuses the whole request. On the way back, the programmer's 14-byte setup record is
 * unpacked, and its valid values reach the locomotive's options through one table of bits, keys
 * and members. A refused start is judged in two steps: whether a fresh catalogue read may follow,
 * and how the refusal reads for the user. Both judge the same result and error bytes, so they must
 * change together.
 */
#include "server/mfxkonfig/schreiben.h"

#include <cmath>

#include "base/format.h"
#include "base/strings.h"
#include "server/antwort.h"
#include "sirdal/driver/errors.h"

namespace talvor::server {

namespace drv = sirdal::driver;

TALVOR_JSON_FIELDS(mfxWriteJobProgress, TALVOR_FIELD(jobId, "jobId"), TALVOR_FIELD(stage, "stage"),
                   TALVOR_FIELD(state, "state"), TALVOR_FIELD(status, "status"),
                   TALVOR_FIELD(fieldIndex, "fieldIndex"), TALVOR_FIELD(fieldCount, "fieldCount"),
                   TALVOR_FIELD(kind, "kind", json::kOmitEmpty),
                   TALVOR_FIELD(completed, "completed"), TALVOR_FIELD(total, "total"),
                   TALVOR_FIELD(attempts, "attempts", json::kOmitEmpty),
                   TALVOR_FIELD(elapsedMs, "elapsedMs"), TALVOR_FIELD(done, "done"),
                   TALVOR_FIELD(errorCode, "errorCode", json::kOmitEmpty),
                   TALVOR_FIELD(err, "err", json::kOmitEmpty),
                   TALVOR_FIELD(cells, "cells", json::kOmitEmpty),
                   TALVOR_FIELD(options, "options", json::kOmitEmpty));

TALVOR_JSON_FIELDS(mfxSchreibFeld, TALVOR_FIELD(kind, "kind"), TALVOR_FIELD(name, "name"),
                   TALVOR_FIELD(validMask, "validMask"), TALVOR_FIELD(acc, "acc"),
                   TALVOR_FIELD(dec, "dec"), TALVOR_FIELD(vmin, "vmin"),
                   TALVOR_FIELD(vmax, "vmax"), TALVOR_FIELD(volume, "volume"),
                   TALVOR_FIELD(function, "function"), TALVOR_FIELD(momentary, "momentary"),
                   TALVOR_FIELD(rawSymbol, "rawSymbol"));

TALVOR_JSON_FIELDS(mfxSchreibAnfrage, TALVOR_FIELD(locoId, "locoId"),
                   TALVOR_FIELD(fields, "fields"));

namespace {

// Ties a bit of the valid mask to its option key and to the member that holds the value. The order
// of the rows counts too: kurzfassung pairs the first five with its labels by index.
struct setupBit {
  int64_t bit;
  const char* key;
  int64_t mfxSetup::*wert;
};
constexpr setupBit kSetupBits[] = {
    {0x01, "mfxAcc", &mfxSetup::Acc},   {0x02, "mfxDec", &mfxSetup::Dec},
    {0x04, "mfxVmin", &mfxSetup::Vmin}, {0x08, "mfxVmax", &mfxSetup::Vmax},
    {0x10, "mfxVolume", &mfxSetup::Volume}, {0x20, "mfxTacho", &mfxSetup::Tacho}};

}  // namespace

base::Result<mfxSetup> parseMfxSetup(const std::vector<uint8_t>& d) {
  // The exact length is checked first because every index below, up to d[13], relies on it.
  if (d.size() != 14)
    return base::fail(base::sprintf("0x34: erwarte 14 Byte, bekam %d", static_cast<int64_t>(d.size())));
  if (d[0] != 1) return base::fail(base::sprintf("0x34: unbekannte Body-Version 0x%02X", d[0]));
  mfxSetup s;
  s.Result = d[1];
  // Each byte is widened before its shift: a plain uint8_t would be promoted to a signed int, and
  // a top byte of 0x80 or more would reach the sign bit. The bytes 0x12, 0x34, 0x56, 0x78 give
  // 0x12345678.
  s.UID = uint32_t{d[2]} << 24 | uint32_t{d[3]} << 16 | uint32_t{d[4]} << 8 | d[5];
  s.ValidMask = d[6];
  s.Acc = d[7];
  s.Dec = d[8];
  s.Vmin = d[9];
  s.Vmax = d[10];
  s.Volume = d[11];
  // High byte first: 0x01 and 0x2C give 256 + 44 = 300.
  s.Tacho = int64_t{d[12]} << 8 | d[13];
  return s;
}

std::vector<uint8_t> mfxSetupAnfrage(uint32_t uid) {
  return {1, static_cast<uint8_t>(uid >> 24), static_cast<uint8_t>(uid >> 16),
          static_cast<uint8_t>(uid >> 8), static_cast<uint8_t>(uid)};
}

void mfxSetup::applyTo(json::Value& options) const {
  if (!options.isObject()) options = json::Value::Object{};
  // Options whose bit is clear keep what they had. A mask of 0x05 writes mfxAcc and mfxVmin and
  // leaves the other four alone.
  for (const setupBit& b : kSetupBits)
    if (ValidMask & b.bit) options[b.key] = this->*b.wert;
}

std::string mfxSetup::kurzfassung() const {
  std::vector<std::string> teile;
  // The labels must stay in the order of kSetupBits. The loop ends at five, so the Tacho row has
  // no label; a value without its bit shows a dash instead of a number that was not delivered.
  const char* namen[] = {"Anfahren", "Bremsen", "Mindest", "Hoechst", "Lautstaerke"};
  for (int i = 0; i < 5; ++i) {
    const setupBit& b = kSetupBits[i];
    teile.push_back(ValidMask & b.bit ? base::sprintf("%s %d", namen[i], this->*b.wert)
                                      : std::string(namen[i]) + " —");
  }
  return base::join(teile, ", ");
}

base::Result<std::vector<drv::MfxLogicalField>> mfxFelderAus(
    const std::vector<mfxSchreibFeld>& felder) {
  std::vector<drv::MfxLogicalField> aus;
  for (const mfxSchreibFeld& f : felder) {
    drv::MfxLogicalField l;
    if (base::equalFoldASCII(f.kind, "name")) {
      l.Kind = 1;
      // Checked before the job starts: the decoder shows the bytes as they come, and the
      // programmer takes at most 16.
      if (std::optional<std::string> fehler = steuerzeichenFehler(f.name))
        return base::fail(*fehler);
      // The limit counts bytes, not characters: an umlaut takes two in UTF-8, so nine of them make
      // 18 bytes and are refused.
      if (f.name.size() > kMfxNameHoechstens)
        return base::fail(
            base::sprintf("Name zu lang (%d Byte, max %d)", f.name.size(), kMfxNameHoechstens));
      if (!base::validUTF8(f.name)) return base::fail("Name ist kein gültiges UTF-8");
    } else if (base::equalFoldASCII(f.kind, "setup")) {
      l.Kind = 2;
      // Checked before the job starts, named as the form names the fields: the programmer's
      // own check would end the job in its preparation with its field number.
      const std::pair<const char*, int64_t> werte[] = {
          {"Anfahren", f.acc}, {"Bremsen", f.dec}, {"Mindest", f.vmin}, {"Höchst", f.vmax},
          {"Lautstärke", f.volume}};
      // Bit i of the mask belongs to werte[i], so only values marked for writing are judged. With
      // dec = 300, a mask of 0x02 is refused, while 0x01 passes because dec is not to be written.
      for (size_t i = 0; i < std::size(werte); ++i)
        if ((f.validMask >> i & 1) && (werte[i].second < 0 || werte[i].second > 255))
          return base::fail(base::sprintf("„%s“ muss zwischen 0 und 255 liegen, nicht %d.",
                                          werte[i].first, werte[i].second));
    } else if (base::equalFoldASCII(f.kind, "function")) {
      l.Kind = 3;
    } else {
      return base::fail(base::sprintf("unbekannte Schreib-Art %q (name|setup|function)", f.kind));
    }
    // The values are copied whatever the kind is; Kind and ValidMask tell which of them count.
    l.Name = f.name;
    l.ValidMask = f.validMask;
    l.Acc = f.acc;
    l.Dec = f.dec;
    l.Vmin = f.vmin;
    l.Vmax = f.vmax;
    l.Volume = f.volume;
    l.Function = f.function;
    l.Momentary = f.momentary;
    l.RawSymbol = f.rawSymbol;
    aus.push_back(std::move(l));
  }
  return aus;
}

bool mfxNurEinrichten(const std::vector<drv::MfxLogicalField>& felder) {
  // An empty batch must not count as setup only, which the loop alone would report.
  if (felder.empty()) return false;
  for (const drv::MfxLogicalField& f : felder)
    if (f.Kind != 2) return false;
  return true;
}

std::optional<std::string> mfxVorlesenErlaubt(const base::Error& e) {
  const drv::MfxWriteStartRejected* r = e.as<drv::MfxWriteStartRejected>();
  // Only a refusal at the first field qualifies. The follow-up attempt hands the whole batch over
  // again, so a refusal further in must not lead to a restart from the front.
  if (!r || !r->ErstesFeld) return std::nullopt;
  if (r->Result == 4 && r->FwError == 2) return "Schreibgrundlage abgelaufen oder andere SID (STALE_JOB)";
  // Error byte 2 under result 3 has two meanings, told apart by bit 2 of the flags. Without that
  // bit no fresh read is allowed here, although nichtBereitUrsache still has a text for the case.
  if (r->Result == 3 && r->FwError == 2 && (r->Flags & 2))
    return "Operationsbudget des Katalogs erschöpft";
  if (r->Result == 3 && r->FwError == 1)
    return "keine Schreibgrundlage vom Lesen (NOT_READY, SnapshotUnavailable)";
  return std::nullopt;
}

namespace {

// Counts in double so that fractions survive until the message rounds them; 1500 ms give 1.5.
double sekunden(base::Duration d) {
  return std::chrono::duration_cast<std::chrono::duration<double>>(d).count();
}

std::string nichtBereitUrsache(const drv::MfxWriteStartRejected& r, bool nachVorlesen) {
  // The waiting time is mentioned only when there was any, so a refusal at once reads without an
  // empty "0 s".
  const std::string w = r.Gewartet > base::Duration::zero()
                            ? base::sprintf(" (auch nach %.0f s Warten)", sekunden(r.Gewartet))
                            : std::string();
  switch (r.FwError) {
    case 1:
      return nachVorlesen ? "auch nach dem Vorlesen liegt keine Schreibgrundlage vor" + w +
                                "; läuft am Programmer ein anderer Auftrag, kurz warten"
                          : "keine Schreibgrundlage vom Lesen" + w + "; die Lok einmal lesen";
    case 2:
      return (r.Flags & 2)
                 ? "das Operationsbudget des gelesenen Katalogs ist erschöpft" + w +
                       "; die Lok einmal neu lesen"
                 : "die Schreibgrundlage ist veraltet" + w + "; die Lok einmal neu lesen";
    case 3:
      return "die Zielzelle ist im Katalog dieses Decoders nicht zu finden" + w +
             "; dieses Feld lässt sich so nicht schreiben — die Lok einmal neu lesen";
    default:
      return base::sprintf("Auftrag läuft noch (Fehlerbyte 0x%02X)%s; läuft dort noch ein "
                           "Auftrag, kurz warten",
                           r.FwError, w);
  }
}

}  // namespace

base::Error mfxAblehnungHinweis(const base::Error& e, bool nachVorlesen) {
  const drv::MfxWriteStartRejected* r = e.as<drv::MfxWriteStartRejected>();
  // Errors of another type, such as a cancelled context, pass through unchanged, so callers can
  // hand over whatever the driver returned.
  if (!r) return e;
  // Tells the user what was not tried. It has to match the route taken, hence the flag: true only
  // after a catalogue read in the same job.
  const std::string p = nachVorlesen ? "nach dem Vorlesen kein zweiter Versuch, kein Stromzyklus"
                                     : "kein Vorlesen, kein Stromzyklus";
  switch (r->Result) {
    case 1:
      return base::errorf("Unerwartete Ablehnung des Programmers (NO_JOB) — %s; bitte die Lok "
                          "einmal lesen und erneut speichern. (%w)",
                          p, e);
    case 3:
      return base::errorf("Der Prograv ist nicht bereit: %s — %s. (%w)",
                          nichtBereitUrsache(*r, nachVorlesen), p, e);
    case 7:
    case 8:
      return base::errorf("Decoder-Identität nicht bestätigt — kein Schreiben, %s: Lok auf dem "
                          "Programmiergleis prüfen und einmal lesen. (%w)",
                          p, e);
    case 9: {
      const std::string art = r->FwError == 0   ? std::string("Reservierung belegt")
                              : r->FwError == 6 ? std::string("Sende-Queue oder Reservierung belegt")
                                                : base::sprintf("Fehlerbyte 0x%02X", r->FwError);
      return base::errorf("Der Prograv ist weiterhin belegt (%s, %.0f s gewartet) — %s; bitte "
                          "etwas später erneut speichern. (%w)",
                          art, sekunden(r->Gewartet), p, e);
    }
    // Here the programmer reports the change as already carried out, so the message asks for a
    // check of the values rather than for another save.
    case 11:
      return base::errorf("Diese Änderung wurde in dieser Lese-Sitzung bereits ausgeführt "
                          "(Replay-Schutz des Programmers) — nicht automatisch wiederholt; Werte "
                          "prüfen oder die Lok einmal neu lesen. (%w)",
                          e);
    default:
      return e;
  }
}

mfxRampen mfxRampenAusOptions(const json::Value& options) {
  if (!options.isObject()) return {};
  const auto sek = [&](std::string_view k) -> std::optional<double> {
    const json::Value* v = options.find(k);
    if (!v || !v->isNumber()) return std::nullopt;
    const double s = std::trunc(v->asNumber());
    // Whole seconds, not below zero: 12.7 gives 12 and -3 gives 0. An absent or non-numeric option
    // gives none, which differs from a ramp of 0.
    return s > 0 ? s : 0.0;
  };
  std::optional<double> a = sek("mfxAcc"), d = sek("mfxDec");
  // Both ramps or neither: with only one present, vorhanden stays false and the known one is
  // dropped.
  if (!a || !d) return {};
  return {true, *a, *d};
}

}  // namespace talvor::server
