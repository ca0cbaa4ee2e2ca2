/*
 * Reads the station's feedback modules and turns them into bus modules, occupancy events and a log
 * sentence. rmAuslesen sorts the object ids into those to read, those switched off by the device
 * options and those outside the known range; abos and staende then work on the first group. A
 * module in the ECoSLink range that answers badly is skipped and logged, while the same fault on
 * an s88 module ends the reading. Afterwards rmAenderung compares each event line with the stored
 * rmZustand and updates it.
 */
#include "sirdal/drivers/ecos/melder.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"

namespace talvor::sirdal::drivers::ecos {

namespace {

// Only an explicit false switches a bus off; a missing key or a value that is not a bool counts as
// on.
bool optionAn(const json::Value& opts, std::string_view key) {
  if (!opts.isObject()) return true;
  const json::Value* v = opts.find(key);
  return !(v && v->isBool()) || v->asBool();
}

// The attached rmAntwortFehler marks a reply that arrived but was unusable; rmAuslese::fehler
// looks for it to tell such replies from failed exchanges. The sentence is copied into the detail
// before it is moved into the error.
base::Error antwortFehler(std::string satz, const Block& b) {
  rmAntwortFehler f{.satz = satz, .optionen = rmOptionsNamen(b)};
  return base::Error::withDetail(std::move(satz), std::move(f));
}

// Changes ASCII letters only, independent of the locale.
std::string tief(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Shifting a 32-bit value by 32 is undefined, hence the separate case. 8 ports give 0xFF.
uint32_t maske(int64_t ports) { return ports >= 32 ? 0xFFFFFFFFu : ((uint32_t{1} << ports) - 1); }

// Both the port count and the state must be present and readable; otherwise the result is an
// error, not a module with guessed ports.
base::Result<rmZustand> rmStandLesen(const frageFunc& frage, int64_t id) {
  base::Result<Block> b = frage("get", id, {});
  if (!b) return base::fail(b.error());
  const int64_t modul = rmModulNr(id);
  if (!b->OK())
    return base::fail(antwortFehler(
        base::sprintf("ECoS lehnt get(%d) ab: Code %d (%s)", id, b->EndCode, b->EndText), *b));
  std::optional<int64_t> ports;
  std::optional<uint32_t> state;
  for (const Zeile& z : b->Zeilen) {
    if (z.ObjektID != id) continue;
    if (std::optional<std::string_view> p = z.Wert("ports")) {
      std::optional<int64_t> n = base::parseDecimal(base::trimSpace(*p));
      // The upper bound matches the 32 bits of the state, and the shifts by port number elsewhere
      // rely on it.
      if (!n || *n < 1 || *n > 32)
        return base::fail(antwortFehler(
            base::sprintf("Rückmelder %d nennt eine unbrauchbare Anschlusszahl %q", modul, *p),
            *b));
      ports = n;
    }
    if (std::optional<std::string_view> s = z.Wert("state")) {
      std::optional<uint32_t> m = rmMaskeLesen(*s);
      if (!m)
        return base::fail(antwortFehler(
            base::sprintf("Rückmelder %d meldet eine unlesbare Belegung %q", modul, *s), *b));
      state = m;
    }
  }
  if (!ports || !state)
    return base::fail(antwortFehler(base::sprintf("Rückmelder %d antwortet ohne Anschlusszahl oder "
                                                  "Belegung — daraus wird kein Melderbild",
                                                  modul),
                                    *b));
  // Bits beyond the port count are cleared: 0x1FF on 8 ports becomes 0xFF. rmAenderung masks in
  // the same way, so the two values can be compared directly.
  return rmZustand{.objektID = id, .ports = *ports, .state = *state & maske(*ports)};
}

}  // namespace

bool busWahl::liest(int64_t objektID) const { return rmArt(objektID).bus == 2 ? linkAn : s88An; }

busWahl busWahlLesen(const driver::Device& dev) {
  // The conditional yields a temporary, whose life the reference extends to the end of the
  // function.
  const json::Value& o = dev.Options ? *dev.Options : json::Value();
  return busWahl{.s88An = optionAn(o, "ecosS88An"), .linkAn = optionAn(o, "ecosLinkAn")};
}

// The number in the name is formed per bus, by subtracting 199 for detectors and 99 for the rest,
// so object 102 is "ECoS-Rückmelder 3".
rmArtInfo rmArt(int64_t objektID) {
  if (objektID >= kObjLinkErstes)
    return {2, base::sprintf("ECoSDetector %d", objektID - 199), "ECoSDetector"};
  return {1, base::sprintf("ECoS-Rückmelder %d", objektID - 99), "ECoS-Rückmelder"};
}

base::Result<rmAuslese> rmAuslesen(frageFunc frage, const driver::Device& dev, TreiberLog log) {
  rmAuslese a{
      .host = dev.Host, .frage = std::move(frage), .w = busWahlLesen(dev), .log = std::move(log)};
  // `frage` has been moved into `a`, so the call must go through a.frage.
  base::Result<Block> b = a.frage("queryObjects", kObjMelderVerwalter, {});
  if (!b) return base::fail(b.error());
  if (!b->OK())
    return base::fail(base::errorf("ECoS lehnt queryObjects(%d) ab: Code %d (%s)",
                                   kObjMelderVerwalter, b->EndCode, b->EndText));
  std::set<int64_t> gesehen;
  for (const Zeile& z : b->Zeilen) {
    const int64_t id = z.ObjektID;
    // An object listed twice is taken once, at its first position.
    if (!gesehen.insert(id).second) continue;
    if (id < kObjS88Erstes || id > kObjMelderLetztes)
      a.fremd.push_back(id);
    else if (a.w.liest(id))
      a.ids.push_back(id);
    else
      a.aus.push_back(id);
  }
  return a;
}

// None means the module was skipped and the caller goes on; an error means the reading must end.
// Skipping needs both an id from kObjLinkErstes up and an error carrying rmAntwortFehler, so a
// broken connection ends the reading on either bus.
std::optional<base::Error> rmAuslese::fehler(int64_t objektID, const base::Error& err) {
  const rmAntwortFehler* f = err.as<rmAntwortFehler>();
  if (objektID < kObjLinkErstes || !f) return err;
  uebersprungen.push_back(objektID);
  if (log)
    log(base::sprintf(
        "ECoS %s: Objekt %d (%s, Melder-Modul %d) übersprungen: %s. Optionen der "
        "Antwort: %s.",
        host, objektID, rmArt(objektID).name, rmModulNr(objektID), f->satz, f->optionen));
  return std::nullopt;
}

base::Result<void> rmAuslese::abos() {
  // Collected separately because `ids` is being iterated. It is replaced only at the end, so an
  // early error leaves it unchanged.
  std::vector<int64_t> bleiben;
  for (int64_t id : ids) {
    base::Result<Block> b = frage("request", id, {"view"});
    std::optional<base::Error> err;
    if (!b)
      err = b.error();
    else if (!b->OK())
      err = antwortFehler(base::sprintf("ECoS lehnt das Abo für Rückmelder %d ab: Code %d (%s)",
                                        rmModulNr(id), b->EndCode, b->EndText),
                          *b);
    if (!err) {
      bleiben.push_back(id);
      continue;
    }
    if (std::optional<base::Error> ende = fehler(id, *err)) return base::fail(*ende);
  }
  ids = std::move(bleiben);
  return {};
}

base::Result<std::vector<rmZustand>> rmAuslese::staende() {
  std::vector<rmZustand> raus;
  for (int64_t id : ids) {
    base::Result<rmZustand> z = rmStandLesen(frage, id);
    if (z) {
      raus.push_back(*z);
      continue;
    }
    if (std::optional<base::Error> ende = fehler(id, z.error())) return base::fail(*ende);
  }
  std::vector<int64_t> gelesen;
  // The log sentence names the modules that were really read, not all of `ids`; those skipped here
  // or earlier in abos appear through uebersprungen.
  for (const rmZustand& z : raus) gelesen.push_back(z.objektID);
  if (log) log(rmSatzDurchgang(host, w, gelesen, aus, uebersprungen, fremd));
  return raus;
}

std::vector<driver::BusModule> rmModule(const std::vector<rmZustand>& zustaende) {
  std::vector<driver::BusModule> m;
  m.reserve(zustaende.size());
  for (const rmZustand& z : zustaende) {
    const rmArtInfo art = rmArt(z.objektID);
    const int64_t nr = rmModulNr(z.objektID);
    // ID is the module number as text, the same string the events carry as ModuleID, so the two
    // can be matched.
    driver::BusModule b{.ID = std::to_string(nr),
                        .Address = nr,
                        .Bus = art.bus,
                        .Name = art.name,
                        .Kind = "feedback",
                        .Channels = z.ports};
    b.Options = std::map<std::string, json::Value>{{"type", json::Value(int64_t{0})},
                                                   {"generic", json::Value(true)},
                                                   {"model", json::Value(art.modell)},
                                                   {"hasCurrent", json::Value(false)},
                                                   {"hasRailCom", json::Value(false)}};
    m.push_back(std::move(b));
  }
  return m;
}

// Gives one event per port, free ones included. Port p is bit p - 1, so state 0b101 on 3 ports
// means 1 and 3 occupied and 2 free. `ports` must not exceed 32, or the shift would be undefined.
std::vector<driver::FeedbackEvent> rmEreignisse(const std::string& sourceID, int64_t objektID,
                                                int64_t ports, uint32_t state, base::Time at) {
  std::vector<driver::FeedbackEvent> ev;
  const std::string modul = std::to_string(rmModulNr(objektID));
  for (int64_t p = 1; p <= ports; ++p)
    ev.push_back(driver::FeedbackEvent{.SourceID = sourceID,
                                       .ModuleID = modul,
                                       .Channel = p,
                                       .Occupied = ((state >> (p - 1)) & 1u) != 0,
                                       .At = at});
  return ev;
}

std::optional<uint32_t> rmMaskeLesen(std::string_view text) {
  std::string s = tief(base::trimSpace(text));
  std::string_view r = s;
  // from_chars does not accept the prefix itself. "0x0F" and "f" are both readable.
  if (r.starts_with("0x")) r.remove_prefix(2);
  if (r.empty()) return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(r.data(), r.data() + r.size(), v, 16);
  // Trailing characters and values beyond 32 bits give none, not a partly read mask.
  if (ec != std::errc() || p != r.data() + r.size()) return std::nullopt;
  return v;
}

std::string rmOptionsNamen(const Block& b) {
  std::vector<std::string> namen;
  // The views point into the names held by `b`, which outlives this set.
  std::set<std::string_view> gesehen;
  for (const Zeile& z : b.Zeilen)
    for (const Option& o : z.Optionen)
      if (gesehen.insert(o.Name).second) namen.push_back(o.Name);
  if (namen.empty()) return "keine";
  std::string t = base::join(namen, ", ");
  if (base::runeCount(t) <= 160) return t;
  std::string kurz;
  size_t zeichen = 0;
  // Cuts after 160 characters, not bytes, so no UTF-8 sequence is split. The minimum of 1 keeps
  // the loop moving even if a decoded size is 0.
  for (size_t i = 0; i < t.size() && zeichen < 160; ++zeichen) {
    const size_t n = std::max<size_t>(1, base::decodeRune(std::string_view(t).substr(i)).size);
    kurz.append(t, i, n);
    i += n;
  }
  return kurz + "…";
}

std::string rmIDKlammer(const std::vector<int64_t>& ids) {
  if (ids.empty()) return "";
  std::vector<std::string> t;
  for (size_t i = 0; i < ids.size() && i < 16; ++i) t.push_back(std::to_string(ids[i]));
  // 18 ids are written as the first 16 followed by "… +2".
  if (ids.size() > 16) t.push_back(base::sprintf("… +%d", ids.size() - 16));
  return (ids.size() == 1 ? " (Objekt " : " (Objekte ") + base::join(t, ", ") + ")";
}

std::string rmSatzDurchgang(const std::string& host, const busWahl& w,
                            const std::vector<int64_t>& gelesen, const std::vector<int64_t>& aus,
                            const std::vector<int64_t>& uebersprungen,
                            const std::vector<int64_t>& fremd) {
  const auto vomBus = [](const std::vector<int64_t>& ids, int bus) {
    std::vector<int64_t> r;
    for (int64_t id : ids)
      if (rmArt(id).bus == bus) r.push_back(id);
    return r;
  };
  // For a bus that is on, the part gives the count and ids of the modules read; for one that is
  // off, the fixed text plus any ids left unread.
  const auto teil = [&](int bus, bool an, std::string_view label, std::string_view aus_) {
    if (an) {
      const std::vector<int64_t> g = vomBus(gelesen, bus);
      return base::sprintf("%d %s%s", g.size(), label, rmIDKlammer(g));
    }
    const std::vector<int64_t> a = vomBus(aus, bus);
    std::string t(aus_);
    if (!a.empty()) {
      std::string k = rmIDKlammer(a);
      // Takes off the closing bracket so that the note fits inside it: " (Objekte 100, 101 nicht
      // gelesen)". The list is not empty here, so there is a bracket to remove.
      k.pop_back();
      t += k + " nicht gelesen)";
    }
    return t;
  };
  std::string satz =
      base::sprintf("ECoS %s: %s, %s", host, teil(1, w.s88An, "s88-Module", "s88 aus"),
                    teil(2, w.linkAn, "ECoSLink-Melder", "ECoSLink aus"));
  if (!uebersprungen.empty())
    satz += base::sprintf(", %d ECoSLink-Objekt(e) übersprungen%s", uebersprungen.size(),
                          rmIDKlammer(uebersprungen));
  if (!fremd.empty())
    satz += base::sprintf(", %d Objekt(e) außerhalb 100–299 nicht geführt%s", fremd.size(),
                          rmIDKlammer(fremd));
  return satz + ".";
}

std::vector<driver::FeedbackEvent> rmAenderung(rmZustand& z, const Zeile& zeile,
                                               const std::string& sourceID, base::Time at) {
  std::optional<std::string_view> s = zeile.Wert("state");
  // A line without a state, or with an unreadable one, leaves the stored picture as it was and
  // reports nothing.
  if (!s) return {};
  std::optional<uint32_t> m = rmMaskeLesen(*s);
  if (!m) return {};
  const uint32_t neu = *m & maske(z.ports);
  if (neu == z.state) return {};
  // The XOR marks the ports that changed: from 0b0101 to 0b0110 it is 0b0011, so port 1 is
  // reported free and port 2 occupied, while port 3 stays silent.
  const uint32_t anders = neu ^ z.state;
  z.state = neu;
  std::vector<driver::FeedbackEvent> ev;
  const std::string modul = std::to_string(rmModulNr(z.objektID));
  for (int64_t p = 1; p <= z.ports; ++p)
    if ((anders >> (p - 1)) & 1u)
      ev.push_back(driver::FeedbackEvent{.SourceID = sourceID,
                                         .ModuleID = modul,
                                         .Channel = p,
                                         .Occupied = ((neu >> (p - 1)) & 1u) != 0,
                                         .At = at});
  return ev;
}

std::optional<driver::MelderBusInfo> MelderBus(int64_t modul, const driver::Device& dev) {
  // Module numbers 1 to 200 correspond to objects 100 to 299, which is why 99 is added below
  // before asking for the bus.
  if (modul < 1 || modul > 200) return std::nullopt;
  const busWahl w = busWahlLesen(dev);
  const bool link = rmArt(modul + 99).bus == 2;
  const bool an = link ? w.linkAn : w.s88An;
  return driver::MelderBusInfo{link ? "ECoSLink" : "s88", an, an, 0, 0};
}

}  // namespace talvor::sirdal::drivers::ecos
