// The dispatcher's names bound to the open project: block labels, contact displays, the lock
// text of a turnout held by its contact, and the two forms of the naming record for sentences.
//
// Locking: the plain forms take the central lock for the lookup only; the "Locked" forms and
// every function of a `namenGesperrt` record expect it held and check that in debug builds.
// A `namenFrei` record must never be used under the lock (it is not re-entrant).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "automatik/bahnhof.h"
#include "base/thread_annotations.h"
#include "fahrstrasse/namen.h"
#include "project/file.h"
#include "server/server.h"

namespace talvor::server {

std::string blockLabel(Server& s, const std::string& blockId) TALVOR_EXCLUDES(s.mu);
std::string blockLabelLocked(Server& s, const std::string& blockId) TALVOR_REQUIRES(s.mu);

// An object as the log names it: the user's name, its id in brackets where the two differ, the
// id alone where it has no name ("A1 (B1)", "B1").
std::string nameMitId(const std::string& name, const std::string& id);
// A train and a block of the open project named so (the lookups take the central lock).
std::string zugImLog(Server& s, const std::string& zugId) TALVOR_EXCLUDES(s.mu);
std::string blockImLog(Server& s, const std::string& blockId) TALVOR_EXCLUDES(s.mu);

// A contact's display text in the notation of its first reporting interface, and the names of
// the reporting stations of the project, each once, in order. Both empty without address or
// reporting set.
fahrstrasse::kontaktAnzeigeText kontaktAnzeigeIn(const project::File* p, const std::string& kontakt,
                                                 const std::string& meldende);
fahrstrasse::kontaktAnzeigeText kontaktAnzeige(Server& s, const std::string& kontakt,
                                               const std::string& meldende) TALVOR_EXCLUDES(s.mu);

// The lock text of a turnout whose contact reports occupied (lock kinds "belegt" and
// "zurueck-belegt").
template <class Sperre>
std::string sperreMeldetText(Server& s, const std::string& weiche, const Sperre& sp)
    TALVOR_EXCLUDES(s.mu) {
  return fahrstrasse::sperreMeldetTextMit(weiche, sp.Art,
                                          kontaktAnzeige(s, sp.Kontakt, sp.KontaktAn));
}

// The name of a feedback central for messages (caller holds the central lock).
std::string zentraleNameAuskunftLocked(Server& s, const std::string& itf) TALVOR_REQUIRES(s.mu);

// The stations by block as the sentences and the target search see them.
fahrstrasse::bahnhofKarte bahnhofKarteAus(
    const std::shared_ptr<const automatik::stationMap>& stationen);
// The same, shared: made once per station table (the table is never changed once built) and
// kept for the last one this thread asked about.
std::shared_ptr<const fahrstrasse::bahnhofKarte> bahnhofKarteGeteilt(
    const std::shared_ptr<const automatik::stationMap>& stationen);

namespace detail {
fahrstrasse::namenSicht namenBauen(Server& s, bool gesperrt,
                                   const fahrstrasse::bahnhofKarte* bahnhoefe,
                                   const std::map<std::string, std::string>* zugBloecke,
                                   std::function<bool(const std::string&)> hatAuftrag);
}  // namespace detail

// The naming record for callers without the central lock: the project lookups take it per call.
// The maps are captured by reference and must outlive the record; each may be null.
template <class Auftraege>
fahrstrasse::namenSicht namenFrei(Server& s, const fahrstrasse::bahnhofKarte* bahnhoefe,
                                  const std::map<std::string, std::string>* zugBloecke,
                                  const Auftraege* auftraege) {
  return detail::namenBauen(s, false, bahnhoefe, zugBloecke, [auftraege](const std::string& z) {
    return auftraege && auftraege->contains(z);
  });
}
// The same for callers that hold the central lock; no function takes it.
template <class Auftraege>
fahrstrasse::namenSicht namenGesperrt(Server& s, const fahrstrasse::bahnhofKarte* bahnhoefe,
                                      const std::map<std::string, std::string>* zugBloecke,
                                      const Auftraege* auftraege) {
  return detail::namenBauen(s, true, bahnhoefe, zugBloecke, [auftraege](const std::string& z) {
    return auftraege && auftraege->contains(z);
  });
}

}  // namespace talvor::server
