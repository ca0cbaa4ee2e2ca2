// Modules, cables and booster feeds.
#include "gleisgeometrie/technik.h"

#include <re2/re2.h>

#include <array>
#include <set>

#include "base/text_trim.h"

namespace talvor::gleisgeometrie {

namespace {

// The first row doubles as the answer for unknown kinds, so it must stay a feedback module that
// feeds nothing. The array size has to follow the number of rows: a size too large would silently
// add empty kinds at the end.
constexpr std::array<ModulArt, 17> kModulArten = {{
    {"kanto8", "melden", false, 0},
    {"kanto8p", "melden", false, 0},
    {"rilva16", "melden", false, 0},
    {"nolva_ac", "schalten", false, 0},
    {"nolva_dc", "schalten", false, 0},
    {"sekta16fl", "schalten", false, 0},
    {"sekta32fl50", "schalten", false, 0},
    {"nolva_acp", "schalten", false, 0},
    {"pv_nolva2fs", "schalten", false, 0},
    {"pv_lumra4", "schalten", false, 0},
    {"pv_sekta2fsm", "schalten", false, 0},
    {"pv_lumraws28", "schalten", false, 0},
    {"pv_board", "schalten", false, 0},
    {"booster", "fahren", true, 2},
    {"boostermaxi", "fahren", true, 1},
    {"boostermaxip", "fahren", true, 1},
    {"tachrin", "fahren", false, 0},
}};

int ausgaenge(const ModulArt& a) { return a.Ausgaenge > 0 ? a.Ausgaenge : 1; }

// The ids of the modules that channel c of booster m feeds through power cables.
std::set<std::string> gespeisteMelder(const Plan& plan, const Modul& m, int c) {
  // Only direct cables count; nothing is followed through a further module. The set merges several
  // cables to the same module.
  std::set<std::string> out;
  auto pruefe = [&](const Klemme& von, const Klemme& nach) {
    // An end without id names no module; matching empty ids would join every unnamed module.
    if (von.T == "term" && !von.ID.empty() && von.ID == m.ID && von.Port == c && nach.T == "term" &&
        !nach.ID.empty())
      out.insert(nach.ID);
  };
  for (const Kabel& k : plan.Kabel) {
    if (k.Art != "power2") continue;
    // A cable may be drawn from either side, so each one is tested in both directions.
    pruefe(k.Von, k.Nach);
    pruefe(k.Nach, k.Von);
  }
  return out;
}

}  // namespace

const ModulArt& modulArtVon(std::string_view art) {
  for (const ModulArt& a : kModulArten)
    if (a.Art == art) return a;
  return kModulArten.front();
}

Klemme klemmeLesen(const json::Value* v) {
  if (v == nullptr || !v->isObject()) return Klemme{};
  Klemme k;
  k.T = text(v->find("t"));
  k.ID = text(v->find("id"));
  // An id stored as a JSON number is turned into text; left empty, the end would be skipped by
  // gespeisteMelder.
  if (const json::Value* id = v->find("id"); k.ID.empty() && id != nullptr && id->isNumber())
    k.ID = zahlText(id->asNumber());
  k.Port = zahl(v->find("port"));
  return k;
}

// Plan order matters to later steps: where several boosters share an address, Speisequellen takes
// the first.
std::pair<std::vector<Modul>, std::vector<Kabel>> technikLesen(const json::Value& model) {
  std::pair<std::vector<Modul>, std::vector<Kabel>> out;
  for (const json::Value& e : liste(model.find("modules"))) {
    if (!e.isObject()) continue;
    out.first.push_back(Modul{text(e.find("id")), text(e.find("type")), zahl(e.find("addr")),
                              text(e.find("feed")), text(e.find("uid")), e.asObject()});
  }
  for (const json::Value& e : liste(model.find("cables"))) {
    if (!e.isObject()) continue;
    out.second.push_back(
        Kabel{text(e.find("kind")), klemmeLesen(e.find("from")), klemmeLesen(e.find("to"))});
  }
  return out;
}

// "12 B" gives booster 12, channel 2, and "3a" gives booster 3, channel 1. Text such as "3c" or
// "b" gives nothing, as do digits that parseDecimal rejects.
std::optional<SpeiseAngabe> speiseEintrag(std::string_view text) {
  static const RE2 muster(R"(^(\d+)\s*([abAB])$)");
  std::string_view s = base::trimSpace(text);
  std::string ziffern, buchstabe;
  if (!RE2::FullMatch(s, muster, &ziffern, &buchstabe)) return std::nullopt;
  std::optional<int64_t> n = base::parseDecimal(ziffern);
  if (!n) return std::nullopt;
  return SpeiseAngabe{*n, buchstabe == "b" || buchstabe == "B" ? 2 : 1};
}

// Drawn cables win: the module's feed entry is read only if no cable leads to a booster. The
// results come in plan order, then by channel, and point into plan.Module, so they are valid only
// while that list stays unchanged.
std::vector<Speisequelle> Speisequellen(const Plan& plan, const Modul& s) {
  std::vector<Speisequelle> out;
  for (const Modul& m : plan.Module) {
    const ModulArt& art = modulArtVon(m.Art);
    if (!art.Speist) continue;
    for (int c = 1; c <= ausgaenge(art); ++c)
      if (!s.ID.empty() && gespeisteMelder(plan, m, c).contains(s.ID))
        out.push_back({&m, c, "kabel"});
  }
  if (!out.empty()) return out;
  std::optional<SpeiseAngabe> e = speiseEintrag(s.Feed);
  if (!e) return out;
  for (const Modul& m : plan.Module) {
    const ModulArt& art = modulArtVon(m.Art);
    if (!art.Speist || m.Addr != static_cast<double>(e->Booster)) continue;
    if (e->Kanal <= ausgaenge(art)) out.push_back({&m, e->Kanal, "eintrag"});
    // The first feeding module at the address decides, even if it lacks the channel: "3b" with a
    // one-output booster at address 3 yields no source.
    break;
  }
  return out;
}

// "a:b:2" gives "a:b", while ":2" and "ab" both give "".
std::string modulGeraet(std::string_view uid) {
  size_t p = uid.rfind(':');
  if (p == std::string_view::npos || p == 0) return "";
  return std::string(uid.substr(0, p));
}

json::Map<std::string, KartenSpeisung> speisungZuDenMeldern(
    const Plan& plan, const json::List<KartenBlock>& bloecke) {
  static const RE2 modulNummer(R"(^(\d+)\.)");
  json::Map<std::string, KartenSpeisung> out;
  for (const KartenBlock& b : bloecke) {
    for (const MelderEintrag& m : b.Melders) {
      std::string ziffern;
      // The sensor address must begin with digits and a dot: "12.3" belongs to module 12, and "12"
      // alone is skipped.
      if (!RE2::PartialMatch(m.Addr, modulNummer, &ziffern)) continue;
      // The digits stay as written, so "07.1" and "7.1" get separate keys although both lead to
      // the module with address 7.
      std::string key = m.Itf + "|" + ziffern;
      if (out.contains(key)) continue;
      std::optional<int64_t> n = base::parseDecimal(ziffern);
      if (!n) continue;
      const Modul* melder = nullptr;
      for (const Modul& x : plan.Module) {
        // Kinds missing from the table pass this test too, since modulArtVon answers with its
        // feedback row.
        if (modulArtVon(x.Art).Domain == "melden" && x.Addr == static_cast<double>(*n)) {
          melder = &x;
          break;
        }
      }
      if (melder == nullptr) continue;
      std::vector<Speisequelle> q = Speisequellen(plan, *melder);
      if (q.empty()) continue;
      // Of several sources only the first is kept, that is the earliest booster in the plan and
      // its lowest channel.
      out[key] = KartenSpeisung{modulGeraet(q.front().Modul->Uid), ganz(q.front().Modul->Addr),
                                q.front().Port == 2 ? "b" : "a"};
    }
  }
  return out;
}

}  // namespace talvor::gleisgeometrie
