// Where the consist logic joins the drive orders, the drive modes and the follower engine.
#include "project/zug.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/modus.h"
#include "server/follower/follower.h"
#include "server/lok/lok.h"

namespace talvor::server {

void traktionAnschliessen(Server& s) {
  Lok& lok = s.lok();
  s.fahrauftraege().nachbarn.traktionAbfahrtLocked = [&s, &lok](const std::string& zug) {
    base::MutexLock lock(s.mu);
    const project::Train* t = project::zugMit(s.project, zug);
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
  s.fahrmodi().nachbarn.abfahrtMitTraktion = [&lok](const std::string& zug, bool abgefahren) {
    return lok.abfahrtMitTraktion(zug, abgefahren);
  };
}

}  // namespace talvor::server
