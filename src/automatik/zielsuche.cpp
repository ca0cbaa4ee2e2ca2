#include "automatik/zielsuche.h"

namespace talvor::automatik {

bool streckenZiele::streckenblock(zielAbsage*, const follower::FollowerBlock&, int64_t, double,
                                  const fahrstrasse::routeRequest&,
                                  const std::function<uint64_t(uint64_t)>&) {
  return false;
}
std::pair<std::string, std::string> streckenZiele::ziel() const { return {}; }
std::string streckeGrund(int64_t, bool) { return ""; }
bool passtMitRand(double, double) { return true; }

zielSammler::knoten zielSammler::schluessel(const std::string& block, int64_t entryEnd) {
  return block + (entryEnd == 1 ? "#1" : "#0");
}
void zielSammler::ziel(const knoten&, zielKandidat) {}
void zielSammler::strecke(const knoten&, const std::string&, int64_t, double,
                          const fahrstrasse::routeRequest&) {}
void zielSammler::kante(const knoten&, const knoten&) {}
std::map<zielSammler::knoten, int64_t> zielSammler::davor(const std::set<int64_t>&) const {
  return {};
}
std::set<zielSammler::knoten> zielSammler::dahinter(const std::set<int64_t>&) { return {}; }
const std::vector<std::vector<zielSammler::knoten>>& zielSammler::kreise(
    const std::set<int64_t>& r) {
  return kreisJ_[r.size()];
}
std::vector<zielKandidat> zielSammler::k1() { return {}; }
zielErgebnis zielSammler::ergebnis(
    const streckenZiele&,
    const std::function<std::optional<std::pair<std::string, std::string>>()>&,
    std::map<std::string, std::string>) {
  return {};
}
void zielSammler::streckeImKreis(std::set<knoten>&,
                                 const std::map<int64_t, std::map<knoten, int64_t>>&) {}
bool zielSammler::kandidatIn(const knoten&, const std::set<int64_t>&) const { return false; }

std::pair<bool, follower::torGrund> zielTor(const fahrstrasse::dispatcher&, const std::string&,
                                            int64_t, const follower::FahrKarte&, double,
                                            const fahrstrasse::routeRequest&,
                                            const follower::FollowerHop&,
                                            const fahrstrasse::dispatchWorld&) {
  return {true, {}};
}
bool zielKanteFrei(const fahrstrasse::dispatcher&, const std::string&, int64_t,
                   const follower::FahrKarte&, double, const fahrstrasse::routeRequest&,
                   const follower::FollowerHop&, const fahrstrasse::dispatchWorld&) {
  return true;
}

zielErgebnis zielSuche(const std::string&, const std::string&, int64_t, const std::string&,
                       const follower::FahrKarte&, const zielKontext&) {
  return {};
}

std::pair<std::string, std::string> autoPickTargetRoamAbs(const std::string&, const std::string&,
                                                          int64_t, const std::string&,
                                                          const follower::FahrKarte&,
                                                          const zielKontext&) {
  return {};
}

int64_t zielKlasse(int64_t) { return 6; }
bool zielWurfErlaubt(const std::string&, const follower::autoState*, const zielFragen&) {
  return false;
}
std::vector<zielKandidat> zielReihenfolge(fahrstrasse::dispatcher&, const std::string&,
                                          const std::string&,
                                          const std::vector<zielKandidat>& kandidaten,
                                          const std::function<uint64_t(uint64_t)>&) {
  return kandidaten;
}
std::pair<std::vector<zielKandidat>, std::vector<std::string>> zielWurfListe(
    const std::string&, const std::string&, const std::string&, const follower::autoState*,
    const zielErgebnis& e, bool, const zielKontext&) {
  return {e.kandidaten, {}};
}
std::vector<zielKandidat> gleicheKlasse(const std::vector<zielKandidat>& liste) { return liste; }
std::string zielStandStrasse(const follower::heldRoute*) { return ""; }
std::string zielPlatz(const std::string& wort, const std::string& block, int64_t exitEnd) {
  return wort + ":" + block + "#" + std::to_string(exitEnd);
}
std::pair<std::string, std::string> zielGenommen(const std::string&, const zielErgebnis&,
                                                 const std::vector<zielKandidat>&,
                                                 const std::vector<std::string>&,
                                                 const zielKontext&) {
  return {};
}
std::pair<std::string, std::string> zielWahlStand(const std::string&,
                                                  const follower::followerTrainState*,
                                                  const follower::autoState*, int64_t,
                                                  const follower::FahrKarte&, const zielKontext&) {
  return {};
}
std::pair<std::string, std::string> zielWahlUmweg(const std::string&, const std::string&, int64_t,
                                                  const follower::autoState*,
                                                  const follower::heldRoute*,
                                                  const follower::FahrKarte&, const std::string&,
                                                  const zielKontext&) {
  return {};
}

bool heimatIstZiel(const follower::FahrKarte&, const stationMap&, const project::Train*,
                   const follower::autoState*, const std::string&) {
  return false;
}
bool roamHaeltAmEnde(const follower::FahrKarte&, const stationMap&, const zugHalt&,
                     const project::Train*, const follower::autoState*, const std::string&,
                     const std::string&) {
  return false;
}
std::pair<std::vector<follower::routeHop>, std::string> roamAnhang(
    const follower::heldRoute&, const std::vector<follower::routeHop>&, const follower::FahrKarte&,
    const stationMap&, const taschenKarte&, const fahrstrasse::routeRequest&) {
  return {};
}
std::vector<follower::routeHop> roamZielWeg(const project::Train&, const follower::autoState*,
                                            const follower::heldRoute&, const std::string&, int64_t,
                                            const follower::FahrKarte&,
                                            const std::map<std::string, bool>&,
                                            const zielKontext&) {
  return {};
}

}  // namespace talvor::automatik
