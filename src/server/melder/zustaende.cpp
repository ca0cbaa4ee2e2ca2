/*
 * Turns bus scans and raw S88 answers into module and channel records, and derives from them what
 * is compared, sent on or shown to the user. For a scan, feedbackModulesFromScan makes the module
 * list, buildFeedbackChannels merges it with the previous channels and sortedChannels flattens the
 * resulting map. For S88 answers, parseS88Melder takes a module list such as parseS88Modules
 * returns, because the sensor answer itself does not say how many channels a module has. No state
 * is kept between calls: earlier channels and the time stamp come in as arguments. The sensor
 * texts work the same way, with melderZ21Projekt preparing the lookup that melderZeigeAm and
 * rcMelderText receive.
 */
#include "server/melder/zustaende.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/json_record.h"
#include "base/nutzertext.h"
#include "base/text_trim.h"
#include "sirdal/driver/device.h"
#include "sirdal/melderadresse/melderadresse.h"

namespace talvor::server {

namespace drv = sirdal::driver;

TALVOR_JSON_FIELDS(FeedbackModule, TALVOR_FIELD(Addr, "addr"), TALVOR_FIELD(Type, "type"),
                   TALVOR_FIELD(Name, "name"), TALVOR_FIELD(Model, "model"),
                   TALVOR_FIELD(Bus, "bus"), TALVOR_FIELD(Channels, "channels"),
                   TALVOR_FIELD(Version, "version", json::kOmitEmpty),
                   TALVOR_FIELD(ChannelNames, "channelNames", json::kOmitEmpty),
                   TALVOR_FIELD(Firmware, "firmware", json::kOmitEmpty),
                   TALVOR_FIELD(TrackCpu, "trackCpu", json::kOmitEmpty),
                   TALVOR_FIELD(DccPower, "dccPower", json::kOmitEmpty),
                   TALVOR_FIELD(RailComFound, "railComFound", json::kOmitEmpty),
                   TALVOR_FIELD(ProgMode, "progMode", json::kOmitEmpty),
                   TALVOR_FIELD(BusMv, "busMv", json::kOmitEmpty),
                   TALVOR_FIELD(StatusSeen, "statusSeen", json::kOmitEmpty),
                   TALVOR_FIELD(DccAktiv, "dccAktiv", json::kOmitEmpty),
                   TALVOR_FIELD(Gehoert, "gehoert", json::kOmitEmpty));

TALVOR_JSON_FIELDS(FeedbackChannel, TALVOR_FIELD(Module, "module"),
                   TALVOR_FIELD(Channel, "channel"), TALVOR_FIELD(Name, "name", json::kOmitEmpty),
                   TALVOR_FIELD(Occupied, "occupied"),
                   TALVOR_FIELD(Short, "short", json::kOmitEmpty),
                   TALVOR_FIELD(CurrentMA, "currentMA", json::kOmitEmpty),
                   TALVOR_FIELD(CurrentRaw, "currentRaw", json::kOmitEmpty),
                   TALVOR_FIELD(TrackQuality, "trackQuality", json::kOmitEmpty),
                   TALVOR_FIELD(RailCom, "railCom", json::kOmitEmpty),
                   TALVOR_FIELD(RailComDirs, "railComDirs", json::kOmitEmpty),
                   TALVOR_FIELD(Triggered, "triggered", json::kOmitEmpty),
                   TALVOR_FIELD(Shorts, "shorts", json::kOmitEmpty),
                   TALVOR_FIELD(Ghosts, "ghosts", json::kOmitEmpty),
                   TALVOR_FIELD(LastChange, "lastChange"));

TALVOR_JSON_FIELDS(FeedbackState, TALVOR_FIELD(Updated, "updated"),
                   TALVOR_FIELD(InterfaceID, "interfaceId"), TALVOR_FIELD(Modules, "modules"),
                   TALVOR_FIELD(Channels, "channels"),
                   TALVOR_FIELD(Rescanned, "rescanned", json::kOmitEmpty));

TALVOR_JSON_FIELDS(FeedbackStromKanal, TALVOR_FIELD(Module, "module"),
                   TALVOR_FIELD(Channel, "channel"),
                   TALVOR_FIELD(CurrentMA, "currentMA", json::kOmitEmpty),
                   TALVOR_FIELD(CurrentRaw, "currentRaw", json::kOmitEmpty),
                   TALVOR_FIELD(TrackQuality, "trackQuality", json::kOmitEmpty));

TALVOR_JSON_FIELDS(FeedbackStrom, TALVOR_FIELD(Updated, "updated"),
                   TALVOR_FIELD(InterfaceID, "interfaceId"), TALVOR_FIELD(Channels, "channels"));

namespace {

// The pointer leads into the module's own option map, so it must not outlive `m`; null means that
// the key is absent.
const json::Value* option(const drv::BusModule& m, const std::string& key) {
  auto it = m.Options.find(key);
  return it == m.Options.end() ? nullptr : &it->second;
}

std::optional<int64_t> ganzeOption(const drv::BusModule& m, const std::string& key) {
  const json::Value* v = option(m, key);
  if (!v || !v->isNumber()) return std::nullopt;
  const double d = v->asNumber();
  if (d != static_cast<double>(static_cast<int64_t>(d))) return std::nullopt;
  return static_cast<int64_t>(d);
}

std::optional<std::string> textOption(const drv::BusModule& m, const std::string& key) {
  const json::Value* v = option(m, key);
  if (!v || !v->isString()) return std::nullopt;
  return v->asString();
}

}  // namespace

// A missing option and one of the wrong JSON type are treated alike: the field takes its fallback
// and the module stays in the list. The model falls back to the module's name, the numbers to 0.
std::vector<FeedbackModule> feedbackModulesFromScan(const std::vector<drv::BusModule>& liste) {
  std::vector<FeedbackModule> out;
  out.reserve(liste.size());
  for (const drv::BusModule& m : liste) {
    FeedbackModule f;
    f.Addr = m.Address;
    f.Name = m.Name;
    f.Bus = m.Bus;
    f.Channels = m.Channels;
    f.Type = ganzeOption(m, "type").value_or(0);
    f.Model = textOption(m, "model").value_or(m.Name);
    f.Version = ganzeOption(m, "hwVersion").value_or(0);
    if (const json::Value* n = option(m, "channelNames"); n && n->isArray()) {
      // Names are taken all or none. They are matched to channels by position, so leaving out a
      // single non-text element would shift every later name to the wrong channel.
      bool texte = true;
      for (const json::Value& e : n->asArray()) texte = texte && e.isString();
      if (texte)
        for (const json::Value& e : n->asArray()) f.ChannelNames.push_back(e.asString());
    }
    f.Firmware = textOption(m, "firmware").value_or("");
    f.TrackCpu = textOption(m, "trackCpu").value_or("");
    if (const json::Value* g = option(m, "gehoert"); g && g->isBool()) f.Gehoert = g->asBool();
    out.push_back(std::move(f));
  }
  return out;
}

// The result starts empty and is filled from `module` alone, so channels of a module that is gone,
// or beyond a reduced channel count, disappear even if `vorher` has them. `vorher` may be null;
// then every channel is new.
KanalMap buildFeedbackChannels(const std::vector<FeedbackModule>& module, const KanalMap* vorher,
                               const std::string& zeit) {
  KanalMap neu;
  for (const FeedbackModule& m : module) {
    for (int64_t k = 1; k <= m.Channels; ++k) {
      // Channels count from 1 and names from 0. A name list shorter than the channel count leaves
      // the remaining channels unnamed.
      const std::string name =
          static_cast<size_t>(k - 1) < m.ChannelNames.size() ? m.ChannelNames[k - 1] : "";
      const KanalSchluessel key{m.Addr, k};
      if (vorher) {
        if (auto it = vorher->find(key); it != vorher->end()) {
          // A known channel keeps its occupancy, readings, counters and LastChange. Only the name
          // is renewed, so a renamed channel does not look as if it had just changed state.
          FeedbackChannel c = it->second;
          c.Name = name;
          neu[key] = std::move(c);
          continue;
        }
      }
      FeedbackChannel c;
      c.Module = m.Addr;
      c.Channel = k;
      c.Name = name;
      c.LastChange = zeit;
      neu[key] = std::move(c);
    }
  }
  return neu;
}

std::vector<FeedbackChannel> sortedChannels(const KanalMap& kanaele) {
  std::vector<FeedbackChannel> out;
  out.reserve(kanaele.size());
  // The map's order is module, then channel.
  for (const auto& [key, c] : kanaele) out.push_back(c);
  return out;
}

// Current readings, track quality and LastChange are left out on purpose of the comparison: a
// change in them alone does not count, and stromStand carries the readings separately. Module and
// channel number are not compared either, so the caller must pass two records of the same channel.
bool melderAnders(const FeedbackChannel& a, const FeedbackChannel& b) {
  const auto liste = [](const json::List<int64_t>& l) {
    return std::vector<int64_t>(l.begin(), l.end());
  };
  return a.Occupied != b.Occupied || a.Short != b.Short || a.Name != b.Name ||
         a.Triggered != b.Triggered || a.Shorts != b.Shorts || a.Ghosts != b.Ghosts ||
         liste(a.RailCom) != liste(b.RailCom) || liste(a.RailComDirs) != liste(b.RailComDirs);
}

// A channel with all three readings at 0 is left out, so a receiver has to take a missing channel
// as zero and not as unchanged.
FeedbackStrom stromStand(const std::string& id, const std::vector<FeedbackChannel>& k,
                         const std::string& zeit) {
  FeedbackStrom s;
  s.Updated = zeit;
  s.InterfaceID = id;
  for (const FeedbackChannel& c : k)
    if (c.CurrentMA != 0 || c.CurrentRaw != 0 || c.TrackQuality != 0)
      s.Channels.push_back({c.Module, c.Channel, c.CurrentMA, c.CurrentRaw, c.TrackQuality});
  return s;
}

// An unlisted type code still gives a usable module with 16 channels and the code in its name:
// 0x33 becomes "S88-Modul 0x33".
FeedbackModule moduleByType(int64_t addr, uint8_t typ) {
  FeedbackModule m;
  m.Addr = addr;
  m.Type = typ;
  m.Channels = 16;
  switch (typ) {
    case 0x00: m.Name = "Standard S88"; break;
    case 0x31: m.Name = "Dravo-Kanto-8"; m.Channels = 8; break;
    case 0x32: m.Name = "Dravo-Rilva-16+"; break;
    case 0x34: m.Name = "Dravo-Kanto-8P"; m.Channels = 8; break;
    default: m.Name = base::sprintf("S88-Modul 0x%02X", typ); break;
  }
  m.Model = m.Name;
  return m;
}

// The answer holds a count n, then n pairs of address and type, then optionally n further address
// bytes whose order gives the bus. For n = 2 the pairs need 5 bytes and the full form 7. The map
// returns the modules by rising address, and for a repeated address the last pair wins.
std::vector<FeedbackModule> parseS88Modules(const std::vector<uint8_t>& p) {
  if (p.empty()) return {};
  const size_t n = p[0];
  // An answer too short for its announced pairs is dropped whole instead of giving a partial
  // module list.
  if (n == 0 || p.size() < 2 * n + 1) return {};
  std::map<int64_t, FeedbackModule> nachAdresse;
  for (size_t i = 0; i < n; ++i) {
    // Only the low seven bits form the address, so 0x85 is module 5; an entry whose masked address
    // is 0 is skipped.
    const int64_t addr = p[1 + 2 * i] & 0x7F;
    if (addr == 0) continue;
    nachAdresse[addr] = moduleByType(addr, p[2 + 2 * i]);
  }
  if (p.size() >= 3 * n + 1) {
    std::vector<int64_t> reihe;
    for (size_t i = 0; i < n; ++i) {
      const int64_t a = p[2 * n + 1 + i] & 0x7F;
      // Unknown addresses must stay out of the row, because the indexing by address further down
      // would otherwise create empty modules for them.
      if (nachAdresse.contains(a)) reihe.push_back(a);
    }
    // The index of the first address lower than the one before it; 0 means none, as the search
    // starts at 1. In the row 1, 2, 5, 3, 4 it is 3, so 1, 2 and 5 get bus 1, and 3 and 4 get bus
    // 2. Without such a drop Bus stays 0 for all modules.
    size_t bruch = 0;
    for (size_t i = 1; i < reihe.size() && bruch == 0; ++i)
      if (reihe[i] < reihe[i - 1]) bruch = i;
    if (bruch > 0)
      for (size_t i = 0; i < reihe.size(); ++i) nachAdresse[reihe[i]].Bus = i < bruch ? 1 : 2;
  }
  std::vector<FeedbackModule> out;
  for (auto& [a, m] : nachAdresse) out.push_back(std::move(m));
  return out;
}

// Each record has three bytes: address, high byte, low byte. Of `vorher` only the time of the last
// change is carried over; names, readings and counters start empty.
std::vector<FeedbackChannel> parseS88Melder(const std::vector<uint8_t>& p,
                                            const std::vector<FeedbackModule>& module,
                                            const std::map<std::string, FeedbackChannel>& vorher,
                                            const std::string& zeit) {
  std::vector<FeedbackChannel> out;
  if (p.empty()) return out;
  const size_t n = p[0];
  for (size_t i = 0; i < n; ++i) {
    const size_t at = 1 + 3 * i;
    // A truncated answer keeps the records that are complete, unlike parseS88Modules, which
    // rejects a short one.
    if (at + 2 >= p.size()) break;
    const int64_t addr = p[at];
    // An address missing from `module` is read as a standard module with 16 channels, so its
    // sensors are still reported.
    FeedbackModule m = moduleByType(addr, 0x00);
    for (const FeedbackModule& k : module)
      if (k.Addr == addr) m = k;
    // Bit 0 is channel 1. The bytes 0x01 0x04 give 260, that is bits 2 and 8, so channels 3 and 9
    // are occupied. A module with 8 channels uses the low byte only.
    const unsigned wert = p[at + 1] * 256u + p[at + 2];
    for (int64_t c = 1; c <= m.Channels; ++c) {
      FeedbackChannel ch;
      ch.Module = addr;
      ch.Channel = c;
      ch.Occupied = (wert >> (c - 1)) & 1u;
      ch.LastChange = zeit;
      // The earlier channels are keyed by text here, "5:3" for module 5 channel 3, not by the
      // number pair of KanalMap. The old time is kept only while the occupancy is the same and a
      // time was recorded.
      auto it = vorher.find(base::sprintf("%d:%d", addr, c));
      if (it != vorher.end() && it->second.Occupied == ch.Occupied && !it->second.LastChange.empty())
        ch.LastChange = it->second.LastChange;
      out.push_back(std::move(ch));
    }
  }
  return out;
}

// An unknown `weg` falls through to the general sentence, so the result is never empty.
std::string wegText(std::string_view weg, std::string_view grund) {
  std::string t;
  if (weg == "eof") t = "Das Gerät hat die Verbindung geschlossen.";
  else if (weg == "lokal") t = "Vom Sirdal beendet.";
  else if (weg == "probe") t = "Antwortet nicht mehr auf die Prüfung.";
  else if (weg == "wache") t = "Kein Paket mehr vom Gerät (Empfangs-Wache).";
  else if (weg == "aufbau") t = "Verbindungsaufbau fehlgeschlagen.";
  else if (weg == "neuaufbau") t = "Leitung freigegeben — wird beim nächsten Bedarf neu aufgebaut.";
  else if (weg == "neustart") t = "Das Gerät kannte die Verbindung nicht mehr (neu gestartet) — sie wird neu aufgebaut.";
  else if (weg == "lesefehler") t = "Lesefehler auf der Verbindung.";
  else if (weg == "sendefehler") t = "Senden an das Gerät scheiterte.";
  else t = "Verbindung beendet, Grund nicht gemeldet.";
  // A reason of nothing but blanks counts as none and adds no empty brackets.
  const std::string_view g = base::trimSpace(grund);
  // The cause in the user's words; the library's own (addresses, "i/o timeout") stays in the
  // record's reason for the diagnostics.
  if (!g.empty() && weg != "eof" && weg != "lokal") t += " (" + base::nutzerText(g) + ")";
  return t;
}

// Gives nothing both for text that cannot be read as an address and for a module number below 1.
std::optional<int64_t> moduleOfMelderAddr(std::string_view text) {
  std::optional<sirdal::melderadresse::Adresse> a = sirdal::melderadresse::Lies(text);
  if (!a || a->Modul < 1) return std::nullopt;
  return a->Modul;
}

// Only Z21 interfaces are entered as true; one that is absent counts as not Z21. The entry made at
// the start serves addresses that name no interface, and it stays false without a project.
std::map<std::string, bool> melderZ21Projekt(const project::File* p) {
  std::map<std::string, bool> menge{{"", false}};
  if (!p) return menge;
  const auto hat = [](const json::List<std::string>& l, std::string_view w) {
    return std::find(l.begin(), l.end(), w) != l.end();
  };
  int standard = 0;
  bool standardZ21 = false;
  for (const project::Interface& itf : p->Interfaces) {
    if (itf.DeviceID == drv::kProduktZ21) menge[itf.ID] = true;
    if (hat(itf.Capabilities, "feedback") && hat(itf.StandardFor, "feedback")) {
      ++standard;
      // Each further standard interface overwrites this, which does no harm: the value is used
      // only when exactly one was counted.
      standardZ21 = itf.DeviceID == drv::kProduktZ21;
    }
  }
  // Set after the loop, since the number of standard interfaces is known only then. With two of
  // them the address is ambiguous and the entry is false, even if both are Z21.
  menge[""] = standard == 1 && standardZ21;
  return menge;
}

std::string melderZeigeAm(const std::map<std::string, bool>& menge, const std::string& itf,
                          std::string_view text) {
  auto it = menge.find(itf);
  if (it != menge.end() && it->second) return sirdal::melderadresse::ZeigeText(text);
  return sirdal::melderadresse::Schluessel(text);
}

// The key is split at the first '|': "abc|5" means address "5" on interface "abc". Without a bar
// the whole key is the address and the interface stays empty. The interface is mentioned only if
// `namen` has a non-empty name for it.
std::string rcMelderText(const std::map<std::string, std::string>& namen,
                         const std::map<std::string, bool>& menge, std::string_view key) {
  std::string itf;
  std::string_view adresse = key;
  if (size_t bar = key.find('|'); bar != std::string_view::npos) {
    itf = std::string(key.substr(0, bar));
    adresse = key.substr(bar + 1);
  }
  std::string t = "Melder " + melderZeigeAm(menge, itf, adresse);
  if (auto it = namen.find(itf); it != namen.end() && !it->second.empty()) t += " am " + it->second;
  return t;
}

// Returns the very same pointer for a null state or when nothing has to be dropped, so callers
// must not take the result for a copy of their own.
FeedbackStatePtr melderFahrSicht(const FeedbackStatePtr& st) {
  if (!st) return st;
  // Channels carry no mark of their own, so they are filtered through the addresses of the marked
  // modules.
  std::set<int64_t> gehoert;
  for (const FeedbackModule& m : st->Modules)
    if (m.Gehoert) gehoert.insert(m.Addr);
  if (gehoert.empty()) return st;
  // The given state may be held by other receivers, so the reduced view is built as a new one. A
  // field added to FeedbackState has to be copied here by hand, or it is lost in this view.
  auto sicht = std::make_shared<FeedbackState>();
  sicht->Updated = st->Updated;
  sicht->InterfaceID = st->InterfaceID;
  sicht->Rescanned = st->Rescanned;
  for (const FeedbackModule& m : st->Modules)
    if (!m.Gehoert) sicht->Modules.push_back(m);
  for (const FeedbackChannel& c : st->Channels)
    if (!gehoert.contains(c.Module)) sicht->Channels.push_back(c);
  return sicht;
}

}  // namespace talvor::server
