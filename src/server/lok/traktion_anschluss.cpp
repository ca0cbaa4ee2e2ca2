// Where the consist logic joins the drive orders, the drive modes and the follower engine.
#include "project/zug.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/modus.h"
#include "server/follower/follower.h"
#include "server/lok/lok.h"

namespace talvor::server {

// Fills the hooks through which the drive orders, the follower engine and the drive modes reach
// the consist logic, plus some hooks of the locomotive part that lead back to its own methods.
// They mostly just forward; two also deal with the central lock. All capture the server or the
// locomotive part by reference, so both must outlive the hooks.
void traktionAnschliessen(Server& s) {
  Lok& lok = s.lok();
  s.fahrauftraege().nachbarn.traktionAbfahrtLocked = [&s, &lok](const std::string& zug) {
    base::MutexLock lock(s.mu);
    // The train pointer leads into the project, so the lock has to last until the answer text is
    // built.
    const project::Train* t = project::zugMit(s.project, zug);
    // An unknown train yields an empty text, which the departure check also uses for "no
    // objection".
    if (t == nullptr) return std::string();
    // The locomotive part guards its look-ups with this same central lock.
    return [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      return lok.traktionAbfahrtLocked(*t, lok.defaultDriveInterfaceIDLocked());
    }();
  };
  lok.nachbarn.traktionEskaliertEntwaffnen =
      [&lok](const std::optional<traktionFehler>& fehler, const std::vector<std::string>& itfs,
             const driveCmd& c) { lok.traktionEskaliertEntwaffnen(fehler, itfs, c); };
  s.follower().nachbarn.followerAnswerTraktionStopp = [&lok](follower::followerLauf& lauf,
                                                             const follower::traktionStoppMsg& m) {
    lok.traktionStoppBeantworten(lauf, m);
  };
  // A full inbox drops the hand message.
  lok.nachbarn.traktionHandMeldung = [&lok](const std::string& itf, const std::string& proto,
                                            int64_t adresse) {
    lok.traktionHandMelden(itf, proto, adresse);
  };
  lok.nachbarn.traktionHand = [&lok](const std::string& itf, const std::string& proto,
                                     int64_t adresse, int64_t speed, const std::string& richtung,
                                     bool nothalt) {
    return lok.traktionHand(itf, proto, adresse, speed, richtung, nothalt);
  };
  // The argument order changes here: the hook gets the message first, the method wants the train
  // first.
  s.fahrauftraege().nachbarn.handTrifftFuehrung = [&lok](const follower::followerHandMsg& m,
                                                         const std::string& zug) {
    return lok.handTrifftFuehrung(zug, m);
  };
  s.follower().nachbarn.traktionHandMitlaeufer = [&lok](follower::followerLauf& lauf,
                                                        const follower::followerHandMsg& m) {
    lok.traktionHandMitlaeufer(lauf, m);
  };
  s.follower().takt.traktionFremdeHandLocked = [&s, &lok](const project::Train& zug, int64_t dir) {
    // The tick holds the central lock the locomotive part guards its look-ups with.
    [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      // This hook expects the lock to be held already, while the departure hook above takes it
      // itself despite its name.
      s.mu.assertHeld();
      lok.traktionFremdeHandLocked(zug, dir);
    }();
  };
  s.fahrmodi().nachbarn.abfahrtMitTraktion = [&lok](const std::string& zug, bool abgefahren) {
    return lok.abfahrtMitTraktion(zug, abgefahren);
  };
}

}  // namespace talvor::server
