/*
 * Brings a loaded project into the shape the rest of the program expects, by a fixed chain of
 * passes that rewrite the File in place. Normalize sets the order: first the passes that convert
 * or remove old data, then head, interface settings and missing lists, then defaults and bounds
 * per record, then the learned curves. Later passes rely on what earlier ones filled in, so moving
 * one can change the result. Passes that take something away or convert it may leave a note in
 * WanderNotizen for the user.
 */
#include "project/normalize.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <string_view>

#include "project/bilder.h"
#include "project/fahrzeug.h"
#include "project/format.h"
#include "project/kurven.h"
#include "project/nachbarn.h"
#include "project/text.h"
#include "project/zug.h"

namespace talvor::project {
namespace {

constexpr std::array<Spurweite, 7> kSpuren{
    {{"Z", 220}, {"N", 160}, {"TT", 120}, {"H0", 87}, {"0", 45}, {"1", 32}, {"G", 22.5}}};

constexpr std::array<std::string_view, 9> kThemen{"dunkel",     "mitternacht", "graphit",
                                                  "gedaempft",  "stellwerk",   "nordlicht",
                                                  "kupferwerk", "signature",   "hell"};
constexpr std::array<std::string_view, 4> kRailComModi{"off", "normal", "inverse", "no_direction"};
constexpr int64_t kRailComAdresseMax = 10239;
constexpr int64_t kStandardPort = 11092;
constexpr int64_t kOstrel = 3;
constexpr int64_t kPravik = 9;

template <size_t N>
bool enthalten(const std::array<std::string_view, N>& menge, std::string_view s) {
  return std::find(menge.begin(), menge.end(), s) != menge.end();
}

// The option table of a record, made an object when it is missing or no object.
json::Value::Object& optionen(json::Value& v) {
  if (!v.isObject()) v = json::Value::Object{};
  return v.asObject();
}

// Lookup that tolerates options that are no object yet, since the migrations run before
// normalizeLocos has made them one.
const json::Value* option(const json::Value& v, std::string_view key) {
  return v.isObject() ? v.find(key) : nullptr;
}

bool istWahr(const json::Value* v) { return v != nullptr && v->isBool() && v->asBool(); }

template <class L>
void listeFuellen(L& liste) {
  if (liste.isNull()) liste.setNotNull();
}

void railComOptionen(File& file) {
  for (Loco& l : file.Locos) {
    if (!l.Options.isObject()) continue;
    std::string richtung;
    if (const json::Value* d = l.Options.find("rcDir"); d != nullptr && d->isString())
      richtung = d->asString();
    // The older flag counts only when rcDir gave no text: rcDir "off" together with rcInvert true
    // ends as "no_direction".
    if (richtung.empty() && istWahr(l.Options.find("rcInvert"))) richtung = "invert";
    if (l.RailCom.empty()) {
      if (richtung == "off") l.RailCom = "no_direction";
      if (richtung == "invert") l.RailCom = "inverse";
    }
    // Both old options go even when RailCom was already set and they were not used, so they cannot
    // take effect later if RailCom is emptied.
    l.Options.asObject().erase("rcDir");
    l.Options.asObject().erase("rcInvert");
  }
}

// Has to run after migriereLokZeiten: that pass turns old millisecond values into seconds, and for
// an imported locomotive those seconds must be dropped here too. The other way round they would
// survive behind the marker.
void itrainZeiten(File& file) {
  for (Loco& l : file.Locos) {
    const json::Value* herkunft = option(l.Options, "importedFrom");
    if (herkunft == nullptr || !herkunft->isString() || herkunft->asString() != "itrain") continue;
    if (istWahr(option(l.Options, "itrainZeitenBereinigt"))) continue;
    if (l.AccelS > 0 || l.DecelS > 0)
      file.WanderNotizen.push_back(
          {l.Name,
           "Anfahr- und Bremszeit stammten aus dem iTrain-Import und wurden entfernt — das war "
           "iTrains eigener Stufen-Takt, nicht die Trägheit des Decoders. Wie zügig ein Zug "
           "anfährt und bremst, bestimmt jetzt seine Zuglast."});
    l.AccelS = 0;
    l.DecelS = 0;
    // The marker limits the removal to one time per locomotive, so times the user enters
    // afterwards are kept.
    l.Options.asObject()["itrainZeitenBereinigt"] = true;
  }
}

void bremsVorhalt(File& file) {
  for (Loco& l : file.Locos) {
    if (l.Brake.VorhaltS > 0)
      file.WanderNotizen.push_back(
          {l.Name,
           "Der Brems-Vorhalt dieser Lok wurde entfernt — er ließ nur früher bremsen, den Halt "
           "hat er nicht verschoben. Steht die Lok zu weit oder zu kurz, trägst du es im "
           "Lok-Dialog unter „Halt nachgemessen“ ein; das stellt die Brems-Korrektur."});
    // A negative value is reset as well, but without a note.
    if (l.Brake.VorhaltS != 0) l.Brake.VorhaltS = 0;
  }
}

void kopf(File& file, std::string_view appVersion, base::Time now) {
  file.SchemaVersion = kSchemaVersion;
  file.App.Name = std::string(kAppName);
  file.App.Version = std::string(appVersion);
  if (file.Project.Name.empty()) file.Project.Name = "Neue Anlage";
  if (file.Project.Created.empty()) file.Project.Created = base::formatDate(now);
  if (file.Project.Modified.empty()) file.Project.Modified = base::formatRFC3339(now);
  // Projects made before automatic operation existed carry this note; it no longer holds.
  if (file.Automation.Notes == "Automatik folgt in einer späteren Version.") file.Automation.Notes.clear();
}

void oberflaeche(UIInfo& ui) {
  if (ui.Theme.empty() || ui.Theme == "dark")
    ui.Theme = "dunkel";
  else if (ui.Theme == "light")
    ui.Theme = "hell";
  else if (!enthalten(kThemen, ui.Theme))
    ui.Theme = "dunkel";
  if (ui.Density != "compact") ui.Density = "comfortable";
  if (ui.Contrast != "high") ui.Contrast = "standard";
  // Written as a negated comparison so that NaN falls back to 1 along with zero and negative
  // values.
  if (!(ui.Zoom > 0)) ui.Zoom = 1;
  if (ui.Language != "en") ui.Language = "de";
}

void modellzeit(project::ModelTime& mt) {
  if (mt.Mode.empty()) mt.Mode = "browser";
  if (mt.StartTime.empty()) mt.StartTime = "08:00";
  if (mt.Factor < 1) mt.Factor = 1;
}

void fehlendeListen(File& file) {
  listeFuellen(file.Interfaces);
  listeFuellen(file.Locos);
  listeFuellen(file.Wagons);
  listeFuellen(file.Trains);
  listeFuellen(file.Gattungen);
  listeFuellen(file.Stations);
  listeFuellen(file.Automation.Blocks);
  listeFuellen(file.Automation.Routes);
  if (file.Sections.isNull()) file.Sections.setNotNull();
}

void normalizeWagons(File& file) {
  for (Wagon& w : file.Wagons) {
    optionen(w.Options);
    listeFuellen(w.Functions);
    listeFuellen(w.CVs);
    if (w.Protocol.empty()) w.Protocol = "dcc";
    // Only a wagon with an address gets default steps; one without keeps the value it has.
    if (w.Address > 0 && w.SpeedSteps < 1) w.SpeedSteps = 128;
  }
}

// Drops entries whose key is no locomotive of the project and entries without a curve. The curves
// that stay get non-null speed and sample tables.
void eingelerntAufraeumen(File& file) {
  if (file.Eingelernt.empty()) return;
  for (auto it = file.Eingelernt.begin(); it != file.Eingelernt.end();) {
    bool istLok = false;
    for (const Loco& l : file.Locos) istLok = istLok || l.ID == it->first;
    if (!istLok || !it->second) {
      // The curve stand has to change whenever an entry goes, because ZugKurveGemerkt keeps a
      // pointer to the entry for as long as the stand holds.
      KurvenGeaendert(file);
      it = file.Eingelernt.erase(it);
      continue;
    }
    it->second->CmPerS.setNotNull();
    it->second->Samples.setNotNull();
    ++it;
  }
}

void herkunftMarkieren(File& file) {
  for (auto& [id, kurve] : file.Eingelernt)
    if (kurve) KurveHerkunftMarkieren(&*kurve);
}

// True only when the whole key is a decimal number: "12" passes, "12a" and an empty key do not.
// After a false result the output may still have been written, so test the result first.
bool ganzeZahl(const std::string& k, int64_t* out) {
  auto [p, ec] = std::from_chars(k.data(), k.data() + k.size(), *out);
  return ec == std::errc() && p == k.data() + k.size();
}

}  // namespace

std::span<const Spurweite> Spurweiten() { return kSpuren; }

double SpurNenner(const json::Value& model) {
  const json::Value* settings = model.find("settings");
  if (settings == nullptr || !settings->isObject()) return 0;
  const json::Value* gauge = settings->find("gauge");
  if (gauge == nullptr || !gauge->isString()) return 0;
  for (const Spurweite& s : kSpuren)
    if (s.name == gauge->asString()) return s.nenner;
  return 0;
}

// Seconds that are already set win over the old per-step milliseconds. The millisecond fields are
// zeroed in either case, so a second run finds nothing to convert.
void migriereLokZeiten(File& file) {
  for (Loco& l : file.Locos) {
    if (l.AccelS == 0 && l.AccelMs > 0)
      l.AccelS = msProStufeNachSekunden(l.AccelMs, l.SpeedSteps, l.Protocol);
    if (l.DecelS == 0 && l.DecelMs > 0)
      l.DecelS = msProStufeNachSekunden(l.DecelMs, l.SpeedSteps, l.Protocol);
    l.AccelMs = 0;
    l.DecelMs = 0;
  }
}

void migriereItrainLaenge(File& file) {
  for (Loco& l : file.Locos) {
    if (!l.Options.isObject()) continue;
    json::Value::Object& o = l.Options.asObject();
    auto it = o.find("lengthCm");
    if (it == o.end()) continue;
    // Moved out before the erase, which destroys the entry. The option is removed even when its
    // value turns out to be unusable.
    const json::Value wert = std::move(it->second);
    o.erase(it);
    // A length entered by the user has priority: with LengthCm 20 and an option of 23.5 the 20
    // stays, while with LengthCm 0 a value up to 1000 is taken over.
    if (!wert.isNumber() || l.LengthCm > 0) continue;
    const double cm = wert.asNumber();
    if (!(cm > 0 && cm <= 1000)) continue;
    l.LengthCm = cm;
    file.WanderNotizen.push_back(
        {l.Name,
         "Die Länge aus dem iTrain-Import steht jetzt im Lok-Dialog und zählt in die "
         "Zuglänge."});
  }
}

void NormalizeTrackPlan(TrackPlan* plan) {
  if (plan == nullptr) return;
  const TrackPlan vorgabe = DefaultTrackPlan();
  if (plan->Revision <= 0) plan->Revision = vorgabe.Revision;
  if (plan->SchemaVersion <= 0) plan->SchemaVersion = vorgabe.SchemaVersion;
  // Only an older version is raised; a plan last edited with a newer editor keeps its number.
  if (plan->EditorVersion.empty() || versionOlder(plan->EditorVersion, vorgabe.EditorVersion))
    plan->EditorVersion = vorgabe.EditorVersion;
  if (plan->GeometryProfile.empty()) plan->GeometryProfile = vorgabe.GeometryProfile;

  json::Value::Object& model = optionen(plan->Model);
  // A key with the wrong type is replaced by an empty array, so code behind this point can call
  // asArray on these keys without a check.
  for (const char* key :
       {"insts", "blocks", "separators", "signals", "modules", "cables", "tunnels"})
    if (auto it = model.find(key); it == model.end() || !it->second.isArray())
      model[key] = json::Value::Array{};
  if (auto it = model.find("bridgeFlip"); it == model.end() || !it->second.isObject())
    model["bridgeFlip"] = json::Value::Object{};
  json::Value& zaehler = model["counters"];
  if (!zaehler.isObject()) zaehler = json::Value::Object{};
  // Counters are filled in one by one: existing ones keep their value, as a reset could hand out
  // numbers that are already in use.
  for (const auto& [k, v] : vorgabe.Model.find("counters")->asObject())
    zaehler.asObject().try_emplace(k, v);

  json::Value::Object& ansicht = optionen(plan->View);
  for (const auto& [k, v] : vorgabe.View.asObject()) ansicht.try_emplace(k, v);
}

void normalizeLocos(File& file) {
  for (Loco& l : file.Locos) {
    optionen(l.Options);
    listeFuellen(l.Functions);
    listeFuellen(l.CVs);
    if (l.Protocol.empty()) l.Protocol = "dcc";
    // Needs the protocol filled in just before, because the default step count depends on it.
    if (l.SpeedSteps < 1) l.SpeedSteps = FahrstufenVorgabe(l.Protocol);
    if (!enthalten(kRailComModi, l.RailCom)) l.RailCom.clear();
    // Values out of range are dropped, not clamped: 10239 stays, 10240 becomes 0.
    if (l.RailComAddress < 0 || l.RailComAddress > kRailComAdresseMax) l.RailComAddress = 0;
  }
}

void normalizeTrains(File& file) {
  for (Train& t : file.Trains) {
    optionen(t.Options).erase("useLocoImage");
    listeFuellen(t.Locos);
    listeFuellen(t.Wagons);
    if (!t.Placement) continue;
    if (t.Placement->Dir == 0) t.Placement->Dir = 1;
    if (!t.Placement->Melded) t.Placement->Melded = true;
    // Only a negative position is lifted to 0; a missing one stays missing.
    if (t.Placement->PosCm && *t.Placement->PosCm < 0) t.Placement->PosCm = 0.0;
  }
}

// Works on the trimmed text without leading v or V: " v1.9.3" becomes "1.9.3" and gives "udp",
// "V2.0.0" is not older than 2.0.0 and gives "tcp", "beta" gives none.
std::optional<std::string> PravikTransportNachFirmware(int64_t deviceType,
                                                       std::string_view firmware) {
  if (deviceType != kPravik) return std::nullopt;
  std::string_view fw = trimSpace(firmware);
  while (!fw.empty() && (fw.front() == 'v' || fw.front() == 'V')) fw.remove_prefix(1);
  if (fw.empty() || fw.front() < '0' || fw.front() > '9') return std::nullopt;
  return std::string(versionOlder(fw, "2.0.0") ? "udp" : "tcp");
}

// The order is the priority. A firmware that can be read beats the stored transport, so a Pravik
// controller with firmware 1.8 and "tcp" stored is put back to "udp"; the stored value counts only
// when the firmware decides nothing.
std::string gespeicherterTransport(const Interface& itf) {
  if (itf.IsNV) return "tcp";
  if (auto t = PravikTransportNachFirmware(itf.DeviceID, itf.Firmware)) return *t;
  if (!itf.Transport.empty()) return itf.Transport;
  return "udp";
}

// Turns the old switching option into an entry in StandardFor. Without the option the list is left
// alone, so a later choice of the user survives the next run.
void ostrelSchaltFreigabeMigrieren(Interface& itf) {
  if (!itf.Options.isObject()) return;
  json::Value::Object& o = itf.Options.asObject();
  auto it = o.find("useForSwitching");
  if (it == o.end()) return;
  // A value that is no boolean counts as switched on.
  const bool an = !it->second.isBool() || it->second.asBool();
  o.erase(it);
  // Removed first in all cases: this clears the entry when the option was off or the device cannot
  // switch, and prevents a duplicate when it is added again below.
  std::erase(itf.StandardFor, std::string("switch"));
  const bool kannSchalten = std::find(itf.Capabilities.begin(), itf.Capabilities.end(), "switch") !=
                            itf.Capabilities.end();
  if (an && kannSchalten) itf.StandardFor.push_back("switch");
}

void normalizeInterfaces(File& file) {
  for (Interface& i : file.Interfaces) {
    optionen(i.Options);
    listeFuellen(i.Capabilities);
    listeFuellen(i.StandardFor);
    if (i.Port < 1) i.Port = kStandardPort;
    i.Transport = gespeicherterTransport(i);
    i.GeraeteSeite = GeraeteSeite(i.DeviceID, i.Firmware, i.Host);
    if (i.DeviceID != kOstrel) continue;
    ostrelSchaltFreigabeMigrieren(i);
    json::Value::Object& o = i.Options.asObject();
    // These only fill gaps: a stored false is kept.
    o.try_emplace("boosterConnected", true);
    o.try_emplace("dcc", true);
    o.try_emplace("mfx", true);
    o.try_emplace("motorola", false);
    o.try_emplace("saveProtocols", true);
    o.try_emplace("defaultProtocol", "dcc");
  }
}

void WartungVorbelegen(Loco& loco) {
  // 144000 seconds are 40 × 3600; an interval above 0 stays as it is.
  if (loco.WartungSekunden <= 0) loco.WartungSekunden = 144000;
}

void GeisterAnkerRaeumen(TrainLearnedCurve& curve) {
  const int64_t stufen = kurvenStufen(curve.Steps);
  // With an unknown step count the limit would be 0, and all positive steps without samples would
  // be deleted.
  if (stufen == 0) return;
  // Walked and looked up without writing: the tables change only where an anchor goes.
  const StufenTabelle<double>& werte = curve.CmPerS;
  const StufenTabelle<int64_t>& proben = curve.Samples;
  for (auto it = werte.begin(); it != werte.end();) {
    int64_t n = 0;
    auto p = proben.find(it->first);
    const bool ohneProben = p == proben.end() || p->second < 1;
    // With 28 steps, key "29" goes when it has no sample or a count below 1, but stays with 3
    // samples. Key "28" and keys that are no number stay too.
    if (ganzeZahl(it->first, &n) && n > stufen && ohneProben) {
      if (p != proben.end()) curve.Samples.erase(p);
      it = curve.CmPerS.erase(it);
    } else {
      ++it;
    }
  }
}

// Fills in the conditions a curve was learned under where they are missing. Expects normalizeLocos
// to have set SpeedSteps, as the curve's step count is derived from it.
void kennlinienUmstandNachtragen(File& file) {
  if (file.Eingelernt.empty()) return;
  const double nenner = SpurNenner(file.TrackPlan.Model);
  std::map<std::string, double> spitzenTempo;
  for (const Train& t : file.Trains)
    if (!t.Locos.empty() && !t.Locos.front().ID.empty())
      spitzenTempo.try_emplace(t.Locos.front().ID, t.SpeedKmh);
  for (const Loco& l : file.Locos) {
    TrainLearnedCurve* k = LokKurve(&file, l.ID);
    if (k == nullptr) continue;
    if (k->Steps < 1) k->Steps = kurvenStufen(l.SpeedSteps);
    if (!(k->VmaxKmh > 0)) {
      auto it = spitzenTempo.find(l.ID);
      k->VmaxKmh = it == spitzenTempo.end() ? 0 : it->second;
    }
    // For an unknown gauge the denominator is 0, so the field stays open and a later run can still
    // fill it.
    if (!(k->ScaleDen > 0)) k->ScaleDen = nenner;
    GeisterAnkerRaeumen(*k);
  }
}

void Normalize(File& file, std::string_view appVersion, base::Time now) {
  migriereLokZeiten(file);
  railComOptionen(file);
  itrainZeiten(file);
  migriereItrainLaenge(file);
  migriereZuglast(file);
  bremsVorhalt(file);
  migriereBildKennung(file);
  migriereBildSperre(file);
  migriereSimGeraete(file);
  // Ahead of the curve passes below, so that curves moved from trains are completed and marked
  // like the others.
  migriereKurvenAufDieLok(file);
  formatNotiz(file);
  kopf(file, appVersion, now);
  oberflaeche(file.UI);
  modellzeit(file.ModelTime);
  fehlendeListen(file);
  NormalizeTrackPlan(&file.TrackPlan);
  normalizeLocos(file);
  normalizeWagons(file);
  normalizeTrains(file);
  ZugLaengenAbleiten(&file);
  eingelerntAufraeumen(file);
  kennlinienUmstandNachtragen(file);
  // Comes after kennlinienUmstandNachtragen: the grid test needs a scale denominator, and the
  // marking is handed nothing but the curve.
  herkunftMarkieren(file);
  normalizeInterfaces(file);
  // The passes above write steps, speeds, denominators and marks straight into the curves without
  // reporting it; this one call covers them all.
  KurvenGeaendert(file);
}

}  // namespace talvor::project
