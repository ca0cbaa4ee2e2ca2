/*
 * Looks up, stores, merges and converts the learned speed curves, which are kept in
 * File::Eingelernt under the locomotive's ID. A train has no curve of its own here: it uses that
 * of its first locomotive. Changes to the table go through LokKurveSetzen, which renews the file's
 * KurvenStand so that ZugKurveGemerkt notices its remembered entry may be gone. The migration
 * first moves old train curves onto the lead locomotives, merging where several meet, and then
 * converts speed curves that came from a train. Per-step tables use the step number as text for
 * their key.
 */
#include "project/kurven.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <map>
#include <string>

#include "base/format.h"
#include "project/fahrzeug.h"
#include "project/normalize.h"

namespace talvor::project {
namespace {

// Scale denominator of H0 (1:87), the fallback when a curve or the track plan gives no positive
// one.
constexpr double kH0 = 87;

template <class M>
const typename M::mapped_type* finde(const M& m, const std::string& k) {
  auto it = m.find(k);
  return it == m.end() ? nullptr : &it->second;
}

bool markiert(const StufenTabelle<bool>& t, const std::string& k) {
  const bool* b = finde(t, k);
  return b != nullptr && *b;
}

int64_t proben(const TrainLearnedCurve& c, const std::string& k) {
  const int64_t* n = finde(c.Samples, k);
  return n == nullptr ? 0 : *n;
}

// A step counts as measured only with at least one sample and no mark in Uebernommen or Hand. Four
// samples on a step marked in Hand therefore add nothing to eigengewicht, which decides the base
// of a merge.
bool gemessen(const TrainLearnedCurve& c, const std::string& k) {
  return proben(c, k) >= 1 && !markiert(c.Uebernommen, k) && !markiert(c.Hand, k);
}

int64_t eigengewicht(const TrainLearnedCurve& c) {
  int64_t summe = 0;
  for (const auto& [k, n] : c.Samples)
    if (gemessen(c, k)) summe += n;
  return summe;
}

const BlockBeleg* belegVon(const TrainLearnedCurve& c, const std::string& k) {
  const std::optional<BlockBeleg>* b = finde(c.BlockBelege, k);
  return b != nullptr && b->has_value() ? &**b : nullptr;
}

// Values of `b` count as the later ones: [1, 2] and [3, 4] give [2, 3, 4].
json::List<double> letzteDrei(const json::List<double>& a, const json::List<double>& b) {
  json::List<double> out;
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  if (out.size() > 3) out.erase(out.begin(), out.end() - 3);
  return out;
}

// Union of two block records, the base's first; none when both are missing.
std::optional<BlockBeleg> belegeVereint(const BlockBeleg* basis, const BlockBeleg* spender) {
  if (basis == nullptr && spender == nullptr) return std::nullopt;
  const BlockBeleg leer;
  if (basis == nullptr) basis = &leer;
  if (spender == nullptr) spender = &leer;
  return BlockBeleg{letzteDrei(basis->Vor, spender->Vor), letzteDrei(basis->Rueck, spender->Rueck)};
}

template <class T>
void setzeOderEntferne(StufenTabelle<T>& t, const std::string& k, const T* wert) {
  if (wert != nullptr)
    t[k] = *wert;
  else
    t.erase(k);
}

void markeUebernehmen(StufenTabelle<bool>& ziel, const StufenTabelle<bool>& quelle,
                      const std::string& k) {
  if (markiert(quelle, k))
    ziel[k] = true;
  else
    ziel.erase(k);
}

// Copies every per-step fact of step k from the donor.
void stufeUebernehmen(TrainLearnedCurve& r, const TrainLearnedCurve& d, const std::string& k) {
  // The step must exist in the donor's CmPerS, since at() throws otherwise; the merge only passes
  // keys it is iterating over there. The facts below are erased where the donor has none, so no
  // sample count or mark of the replaced value stays behind on the new one.
  r.CmPerS[k] = d.CmPerS.at(k);
  setzeOderEntferne(r.Samples, k, finde(d.Samples, k));
  markeUebernehmen(r.Uebernommen, d.Uebernommen, k);
  markeUebernehmen(r.Hand, d.Hand, k);
  const int64_t* bits = finde(d.MessRichtung, k);
  if (bits != nullptr && *bits != 0)
    r.MessRichtung[k] = *bits;
  else
    r.MessRichtung.erase(k);
  if (const BlockBeleg* b = belegVon(d, k))
    r.BlockBelege[k] = *b;
  else
    r.BlockBelege.erase(k);
}

// A step key that is a whole number above 0.
bool stufenNummer(const std::string& k, int64_t* out) {
  int64_t n = 0;
  auto [p, ec] = std::from_chars(k.data(), k.data() + k.size(), n);
  // The whole text has to be a number: "12" passes, while "12a", "0" and an empty key do not.
  if (ec != std::errc() || p != k.data() + k.size() || n <= 0) return false;
  if (out != nullptr) *out = n;
  return true;
}

}  // namespace

// Caps the step count at 126: 128 becomes 126, 28 stays 28, and a negative count becomes 0.
int64_t kurvenStufen(int64_t steps) {
  if (steps < 0) return 0;
  return steps > 125 ? 126 : steps;
}

// Gives null both for a missing entry and for one without a curve. The pointer leads into
// file->Eingelernt, so removing the entry ends its validity. Writing through it does not renew
// KurvenStand by itself.
TrainLearnedCurve* LokKurve(File* file, const std::string& locoId) {
  if (file == nullptr || locoId.empty()) return nullptr;
  auto it = file->Eingelernt.find(locoId);
  if (it == file->Eingelernt.end() || !it->second) return nullptr;
  return &*it->second;
}

// Casting const away only lets the const form share the lookup, which changes nothing; the result
// is const again.
const TrainLearnedCurve* LokKurve(const File* file, const std::string& locoId) {
  return LokKurve(const_cast<File*>(file), locoId);
}

TrainLearnedCurve* LokKurve(File* file, std::string_view locoId) {
  if (file == nullptr || locoId.empty()) return nullptr;
  return LokKurve(file, std::string(locoId));
}

const TrainLearnedCurve* LokKurve(const File* file, std::string_view locoId) {
  return LokKurve(const_cast<File*>(file), locoId);
}

// Without this overload a string literal would be ambiguous, as it converts equally well to
// std::string and std::string_view.
TrainLearnedCurve* LokKurve(File* file, const char* locoId) {
  return LokKurve(file, std::string_view(locoId));
}

const TrainLearnedCurve* LokKurve(const File* file, const char* locoId) {
  return LokKurve(const_cast<File*>(file), std::string_view(locoId));
}

TrainLearnedCurve* ZugKurve(File* file, const Train& train) {
  if (train.Locos.empty()) return nullptr;
  return LokKurve(file, train.Locos.front().ID);
}

const TrainLearnedCurve* ZugKurveGemerkt::kurve(const File& file, const Train& train) {
  if (train.Locos.empty()) return nullptr;
  const std::string& id = train.Locos.front().ID;
  // The remembered pointer may be used only while the stand number and the ID both match. The
  // number is also drawn anew for a copied or assigned file, so an entry of another file's table
  // is not taken for this one's.
  if (eintrag_ != nullptr && stand_ == file.KurvenStand.wert() && schluessel_ == id) {
    const TrainLearnedCurve* k = eintrag_->has_value() ? &**eintrag_ : nullptr;
    assert(k == LokKurve(&file, id));
    return k;
  }
  // Forgetting the old entry first means a failed lookup leaves no stale pointer. Failures are not
  // remembered, so the table is searched again on the next call.
  eintrag_ = nullptr;
  if (id.empty()) return nullptr;
  auto it = file.Eingelernt.find(id);
  if (it == file.Eingelernt.end() || !it->second) return nullptr;
  stand_ = file.KurvenStand.wert();
  schluessel_ = it->first;
  eintrag_ = &it->second;
  return &*it->second;
}

// Passing no curve removes the entry. The stand number is renewed after either change, because a
// pointer held by ZugKurveGemerkt may now lead to a removed entry.
void LokKurveSetzen(File* file, std::string_view locoId, std::optional<TrainLearnedCurve> curve) {
  if (file == nullptr || locoId.empty()) return;
  if (curve)
    file->Eingelernt[std::string(locoId)] = std::move(curve);
  else
    file->Eingelernt.erase(std::string(locoId));
  KurvenGeaendert(*file);
}

bool ZugKurveSetzen(File* file, const Train& train, std::optional<TrainLearnedCurve> curve) {
  if (file == nullptr || train.Locos.empty() || train.Locos.front().ID.empty()) return false;
  LokKurveSetzen(file, train.Locos.front().ID, std::move(curve));
  return true;
}

std::optional<TrainLearnedCurve> kurveKopie(const TrainLearnedCurve* curve) {
  if (curve == nullptr) return std::nullopt;
  TrainLearnedCurve k = *curve;
  k.CmPerS.setNotNull();
  k.Samples.setNotNull();
  // Rebuilt rather than copied, so that steps whose record holds no value drop out of the copy.
  k.BlockBelege = StufenTabelle<std::optional<BlockBeleg>>::makeEmpty();
  for (const auto& [stufe, b] : curve->BlockBelege)
    if (b) k.BlockBelege[stufe] = b;
  return k;
}

std::optional<TrainLearnedCurve> KurvenZusammenfuehren(const TrainLearnedCurve* first,
                                                       const TrainLearnedCurve* second) {
  if (first == nullptr) return kurveKopie(second);
  if (second == nullptr) return kurveKopie(first);
  // The curve with more measured samples becomes the base and the other the donor; on a tie the
  // first stays the base. With weights 5 and 8 the second is the base.
  const bool ersteIstBasis = eigengewicht(*first) >= eigengewicht(*second);
  const TrainLearnedCurve& basis = ersteIstBasis ? *first : *second;
  const TrainLearnedCurve& spender = ersteIstBasis ? *second : *first;
  TrainLearnedCurve r = *kurveKopie(&basis);

  for (const auto& [k, v] : spender.CmPerS) {
    if (!r.CmPerS.contains(k)) {
      stufeUebernehmen(r, spender, k);
      continue;
    }
    // Where both curves know a step, two measured values are averaged and a measured one beats an
    // unmeasured one whatever the counts. If neither is measured, the donor wins only with more
    // samples, so a tie keeps the base.
    const bool inBasis = gemessen(basis, k);
    const bool imSpender = gemessen(spender, k);
    if (inBasis && imSpender) {
      const double nb = static_cast<double>(proben(basis, k));
      const double nd = static_cast<double>(proben(spender, k));
      // Mean weighted by samples: 3 samples at 10 cm/s in the base and 1 at 14 in the donor give
      // (14 + 30) / 4 = 11, and the step then holds 4 samples.
      r.CmPerS[k] = (nd * v + nb * basis.CmPerS.at(k)) / (nb + nd);
      r.Samples[k] = proben(basis, k) + proben(spender, k);
      const int64_t* bb = finde(basis.MessRichtung, k);
      const int64_t* db = finde(spender.MessRichtung, k);
      const int64_t bits = (bb ? *bb : 0) | (db ? *db : 0);
      if (bits != 0) r.MessRichtung[k] = bits;
      if (auto b = belegeVereint(belegVon(basis, k), belegVon(spender, k)))
        r.BlockBelege[k] = std::move(b);
      else
        r.BlockBelege.erase(k);
    } else if (imSpender) {
      stufeUebernehmen(r, spender, k);
    } else if (!inBasis && proben(basis, k) < proben(spender, k)) {
      stufeUebernehmen(r, spender, k);
    }
  }

  for (const auto& [hop, stufen] : spender.Hops) {
    StufenTabelle<double>& rh = r.Hops[hop];
    rh.setNotNull();
    StufenTabelle<int64_t>& rn = r.HopSamples[hop];
    rn.setNotNull();
    const StufenTabelle<int64_t>* dn = finde(spender.HopSamples, hop);
    for (const auto& [k, d] : stufen) {
      const int64_t* dz = dn ? finde(*dn, k) : nullptr;
      const int64_t spenderZahl = dz ? *dz : 0;
      if (const double* b = finde(rh, k)) {
        const int64_t* bz = finde(rn, k);
        // A missing or zero count weighs as 1, which keeps the divisor above zero. Two values
        // without counts give their plain mean and a new count of 2.
        const int64_t nd = std::max<int64_t>(spenderZahl, 1);
        const int64_t nb = std::max<int64_t>(bz ? *bz : 0, 1);
        rh[k] = (static_cast<double>(nd) * d + static_cast<double>(nb) * *b) /
                static_cast<double>(nd + nb);
        rn[k] = nd + nb;
      } else {
        rh[k] = d;
        rn[k] = spenderZahl;
      }
    }
  }

  // The donor's switch is used only if the base has none; a base switch set to false stays false.
  if (!r.Einlernen && spender.Einlernen) r.Einlernen = spender.Einlernen;
  return r;
}

bool KennlinieWertAufRaster(double cmPerS, double scaleDen) {
  if (!(cmPerS > 0) || !(scaleDen > 0)) return false;
  // Converts model cm/s to tenths of a km/h at full size, the reverse of lokKurveAlsEingelernt. At
  // scale 87, 50 km/h is stored as about 15.964 cm/s, which gives 500 here. The tolerance below
  // absorbs the rounding of the division.
  const double k = scaleDen * cmPerS * 0.36;
  return std::fabs(k - std::round(k)) < 0.000001;
}

// Marks steps that look converted rather than measured: exactly one sample and a speed on whole
// tenths of a km/h. A curve that already names a source or carries any mark is left alone, so a
// repeated call returns 0. Marked steps no longer count as measured in a merge.
int KurveHerkunftMarkieren(TrainLearnedCurve* curve) {
  if (curve == nullptr || !curve->UebernommenVon.empty()) return 0;
  for (const auto& [k, b] : curve->Uebernommen)
    if (b) return 0;
  for (const auto& [k, b] : curve->Hand)
    if (b) return 0;
  const double massstab = curve->ScaleDen > 0 ? curve->ScaleDen : kH0;
  int zahl = 0;
  for (const auto& [k, v] : curve->CmPerS) {
    if (proben(*curve, k) != 1 || !(v > 0) || !stufenNummer(k, nullptr)) continue;
    if (!KennlinieWertAufRaster(v, massstab)) continue;
    curve->Uebernommen[k] = true;
    ++zahl;
  }
  if (zahl > 0) curve->UebernommenVon = "unbekannt";
  return zahl;
}

std::optional<TrainLearnedCurve> lokKurveAlsEingelernt(const LocoSpeedCurve& speedCurve,
                                                       int64_t steps, double scaleDen) {
  TrainLearnedCurve k;
  k.CmPerS.setNotNull();
  k.Samples.setNotNull();
  k.Uebernommen.setNotNull();
  k.UebernommenVon = "unbekannt";
  k.Steps = steps;
  k.ScaleDen = scaleDen;
  const size_t n = std::max(speedCurve.Forward.size(), speedCurve.Reverse.size());
  for (size_t i = 0; i < n; ++i) {
    int64_t v = i < speedCurve.Forward.size() ? speedCurve.Forward[i] : 0;
    // With PerDirection the faster direction decides; without it only Forward counts, and steps
    // found only in Reverse stay at 0 and are skipped.
    if (speedCurve.PerDirection)
      v = std::max(v, i < speedCurve.Reverse.size() ? speedCurve.Reverse[i] : int64_t{0});
    if (v < 1) continue;
    const std::string stufe = std::to_string(i + 1);
    // The divisor scaleDen must be above zero, which the caller ensures by its fallback. Index i
    // stands for step i + 1, and the mark set below keeps the single sample from counting as
    // measured.
    k.CmPerS[stufe] = static_cast<double>(v) / 10 * 100000 / 3600 / scaleDen;
    k.Samples[stufe] = 1;
    k.Uebernommen[stufe] = true;
  }
  if (k.CmPerS.empty()) return std::nullopt;
  return k;
}

void migriereKurvenAufDieLok(File& file) {
  std::map<std::string, std::string> loks;  // id to name
  for (const Loco& l : file.Locos) loks[l.ID] = l.Name;
  std::map<std::string, int> umgezogen;  // lead id to the number of trains moved onto it

  for (Train& t : file.Trains) {
    if (!t.AltKurve && !t.AltEinlernen) continue;
    std::optional<TrainLearnedCurve> alt = std::move(t.AltKurve);
    const std::optional<bool> altSchalter = t.AltEinlernen;
    // A moved-from optional still holds a value, so it has to be reset. With both old members
    // cleared, a second run passes over this train.
    t.AltKurve.reset();
    t.AltEinlernen.reset();
    const std::string spitze = t.Locos.empty() ? std::string() : t.Locos.front().ID;
    const bool hatDaten = alt && !alt->CmPerS.empty();

    if (!spitze.empty() && loks.contains(spitze)) {
      // Without curve data, only a switch explicitly set to false is carried over. A train with
      // the switch on but no values leaves nothing on the locomotive.
      if (!hatDaten && !(altSchalter && !*altSchalter)) continue;
      TrainLearnedCurve kurve = alt ? std::move(*alt) : TrainLearnedCurve{};
      if (!kurve.Einlernen) kurve.Einlernen = altSchalter;
      // The existing curve goes in first, so it stays the base when both weigh the same. Trains
      // sharing a lead locomotive are thus merged one after another in list order.
      if (const TrainLearnedCurve* vorhanden = LokKurve(&file, spitze))
        kurve = *KurvenZusammenfuehren(vorhanden, &kurve);
      LokKurveSetzen(&file, spitze, std::move(kurve));
      if (hatDaten) ++umgezogen[spitze];
    } else if (hatDaten) {
      file.WanderNotizen.push_back(
          {t.Name,
           "Kennlinie: der Zug hat keine Lok — seine eingelernte Kennlinie hatte keinen Träger "
           "und ist entfallen."});
    }
  }

  // The notes wait until all trains are done, because their wording depends on how many curves met
  // on each locomotive.
  for (const auto& [id, zahl] : umgezogen) {
    if (zahl == 1) {
      file.WanderNotizen.push_back(
          {loks[id],
           "Kennlinie: die eingelernte Kennlinie gehört jetzt der Lok. Jeder Zug mit dieser Lok "
           "an der Spitze fährt danach."});
    } else {
      file.WanderNotizen.push_back(
          {loks[id], base::sprintf("Kennlinie: %d Züge hatten diese Lok an der Spitze — ihre "
                                   "eingelernten Kennlinien sind zu einer zusammengeführt. Jeder "
                                   "Zug mit dieser Lok an der Spitze fährt danach.",
                                   zahl)});
    }
  }
  // Has to run after the trains: it converts a speed curve only where the locomotive has no
  // learned curve yet, so curves moved from trains take precedence.
  lokZugKurveUmziehen(file);
}

void lokZugKurveUmziehen(File& file) {
  double nenner = SpurNenner(file.TrackPlan.Model);
  if (nenner <= 0) nenner = kH0;
  for (Loco& l : file.Locos) {
    bool vomZug = false;
    if (l.Options.isObject()) {
      json::Value::Object& o = l.Options.asObject();
      if (auto it = o.find("learnFromTrain"); it != o.end())
        vomZug = it->second.isBool() && it->second.asBool();
      // Both old options are removed from every locomotive whose Options is an object, whether or
      // not a curve is moved. The flag is therefore read first.
      o.erase("learnFromTrain");
      o.erase("learnNenner");
    }
    LocoSpeedCurve& sc = l.SpeedCurve;
    if (!(sc.Quelle == "zug" || (sc.Quelle.empty() && vomZug))) continue;
    if (sc.Forward.empty() && sc.Reverse.empty()) {
      sc.Quelle.clear();
      continue;
    }
    if (LokKurve(&file, l.ID) == nullptr) {
      // A step count below 1 falls back to the protocol's default before the cap of 126 applies.
      int64_t stufen = l.SpeedSteps >= 1 ? l.SpeedSteps : FahrstufenVorgabe(l.Protocol);
      if (auto k = lokKurveAlsEingelernt(sc, kurvenStufen(stufen), nenner); k && !l.ID.empty())
        LokKurveSetzen(&file, l.ID, std::move(k));
    }
    // Emptying the curve also clears Quelle, and learnFromTrain is already gone, so a second run
    // skips this locomotive and adds no second note.
    sc = LocoSpeedCurve{};
    file.WanderNotizen.push_back(
        {l.Name,
         "Kennlinie: die über den Zug gelernten Werte stehen jetzt in der eingelernten Kennlinie "
         "der Lok. Die eingemessene ist leer, bis du die Lok einmisst."});
  }
}

}  // namespace talvor::project
