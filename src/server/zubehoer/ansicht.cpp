// The decoder view: every assignment with where its CVs are reached and which turnout addresses
// its outputs occupy.
#include "server/treiber/treiber.h"
#include "server/zubehoer/zubehoer.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

// Builds the decoder view: one entry per decoder assignment, in the order the assignments arrive.
// Each interface is first probed for its two programming abilities and its address numberings, and
// that table then decides the effective programming place and any reason why a match on the
// programming track is impossible. The Locked methods expect the central lock to be held; the last
// method takes it.
std::pair<bool, bool> Zubehoer::zubehoerCVKannLocked(const drv::Device& dev) {
  const drv::Registry* reg = s_.drivers.get();
  return {drv::MatchAccessoryCVProgrammer(reg, dev) != nullptr,
          drv::MatchCVSelfProgrammer(reg, dev) != nullptr};
}

zubehoerDecoderAnsichten Zubehoer::zubehoerDecoderAnsichtLocked() {
  const std::vector<zubehoerCVWertStand> werte = zubehoerCVWerteLocked();
  struct station {
    std::pair<bool, bool> kann;
    std::vector<std::string> zaehlungen;
  };
  std::map<std::string, station> stationen;
  for (const project::Interface& i : s_.project.Interfaces)
    stationen[i.ID] = {zubehoerCVKannLocked(deviceFromInterface(i)),
                       zubehoerZaehlungenVonLocked(i)};
  zubehoerDecoderAnsichten aus;
  for (const zubehoerDecoderZuordnung& z : zubehoerDecoderZuordnungenLocked()) {
    server::zubehoerDecoderAnsicht v;
    v.Zuordnung = z;
    const auto st = stationen.find(z.Itf);
    // An assignment whose interface is not in the project gets this empty station: both abilities
    // false, no numberings.
    const station leer;
    const station& s = st == stationen.end() ? leer : st->second;
    v.OrtWirksam = z.Ort;
    // A stored place wins. "proggleis" is inferred only where self-programming is the sole
    // ability; otherwise the place stays empty.
    if (v.OrtWirksam.empty() && !s.kann.first && s.kann.second) v.OrtWirksam = "proggleis";
    const zubehoerDecoderTyp* typ = zubehoerDecoderTypVon(z.Typ);
    if (v.OrtWirksam == "proggleis") {
      // The first hit wins, so an unknown numbering hides a missing type. Adresse 5 is checked as
      // 4 * 5 - 3 = 17.
      if (decoderKandidaten(4 * z.Adresse - 3, s.zaehlungen).empty())
        v.ProgAbgleich = "zaehlung_unbekannt";
      else if (!typ)
        v.ProgAbgleich = "ohne_typ";
      else if (typ->Adressen < 4)
        v.ProgAbgleich = "typ_ohne_adress_cv";
    }
    if (typ && typ->Belegung && !typ->Belegung->Paare.empty()) {
      auto [belegung, quelle] = zubehoerBelegungRechnen(werte, *typ, z);
      v.Belegung = std::move(belegung);
      v.BelegungQuelle = std::move(quelle);
    }
    aus.push_back(std::move(v));
  }
  return aus;
}

zubehoerDecoderAnsichten Zubehoer::zubehoerDecoderAnsicht() {
  base::MutexLock lock(s_.mu);
  return zubehoerDecoderAnsichtLocked();
}

}  // namespace talvor::server
