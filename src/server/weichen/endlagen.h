// The end-position book: per turnout with end-position contacts (from the driving map) the
// contacts, the target position and the latest feedback picture per interface, and whether the
// contacts confirm the target. The supervision fields (open since, failure, reported, time
// mark) are kept by the follower tick's supervision; switching starts reset them.
//
// Locking: one mutex for everything; the switching-time book's mutex is taken before it, the
// switching display's after it. Nothing is saved.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "gleisgeometrie/karte.h"
#include "server/sperren.h"

namespace talvor::server {

using EndlagenKarte = std::map<std::string, gleisgeometrie::KartenEndlagen>;
using MelderBild = std::map<std::string, bool>;

// Met and decided of one drive.
struct farbeUrteil {
  bool erreicht = false;
  bool entschieden = false;
};

class endlagenBuch {
 public:
  mutable base::Mutex mu{"endlagen.mu", kRangEndlagen};

  // A new driving map: drops the supervision state of turnouts no longer in it (the target and
  // the picture stay) and takes the stored positions as targets.
  void karteSetzen(EndlagenKarte karte, const std::map<std::string, int64_t>& lagen)
      TALVOR_EXCLUDES(mu);
  // Whether the contact reports, and whether a picture exists to judge it.
  std::pair<bool, bool> kontaktLocked(const std::string& itf, const std::string& key) const
      TALVOR_REQUIRES(mu);
  farbeUrteil farbeErreichtLocked(const std::string& itf, const std::string& gn,
                                  const std::string& rt, int64_t v) const TALVOR_REQUIRES(mu);
  bool bestaetigtLocked(const std::string& id) const TALVOR_REQUIRES(mu);
  std::vector<int64_t> kontaktLageLocked(const std::string& id) const TALVOR_REQUIRES(mu);
  // A turnout with contacts whose target is not confirmed.
  bool wartet(const std::string& id) const TALVOR_EXCLUDES(mu);
  bool wartetLocked(const std::string& id) const TALVOR_REQUIRES(mu);
  bool stoert(const std::string& id) const TALVOR_EXCLUDES(mu);
  // Returns whether the confirmation changed.
  bool sollSetzen(const std::string& id, int64_t pos) TALVOR_EXCLUDES(mu);
  void stellen(const std::string& id, base::Time t) TALVOR_EXCLUDES(mu);
  std::string beschreibungLocked(const std::string& id) const TALVOR_REQUIRES(mu);

  // What taking a picture found (see bildNehmen).
  struct bildErgebnis {
    bool geaendert = false;
    bool neuBestaetigt = false;
    // Turnouts that report their end position again after a failure: display names.
    std::vector<std::string> wieder;
    // Turnouts whose contacts show another position than the target.
    struct fremd {
      std::string id;
      std::string name;
      std::vector<int64_t> lagen;
      std::string roh;
      bool abgleich = false;
    };
    std::vector<fremd> fremde;
  };
  // Stores one interface's picture and evaluates every turnout it concerns.
  bildErgebnis bildNehmen(const std::string& itf, const MelderBild& bild, bool abgleich,
                          base::Time now) TALVOR_EXCLUDES(mu);
  // The same, shared: the picture handed last for the interface is not copied again.
  bildErgebnis geteiltesBildNehmen(const std::string& itf,
                                   const std::shared_ptr<const MelderBild>& bild, bool abgleich,
                                   base::Time now) TALVOR_EXCLUDES(mu);
  // The turnout's name in texts: its map name, else "Weiche " and the id.
  std::string anzeigeNameLocked(const std::string& id) const TALVOR_REQUIRES(mu);

  // Read access for the supervision and tests.
  EndlagenKarte karte TALVOR_GUARDED_BY(mu);
  std::map<std::string, MelderBild> bild TALVOR_GUARDED_BY(mu);
  // The shared picture `bild` holds a copy of, per interface (written with it in bildNehmen).
  std::map<std::string, std::shared_ptr<const MelderBild>> geteilt TALVOR_GUARDED_BY(mu);
  std::map<std::string, int64_t> soll TALVOR_GUARDED_BY(mu);
  std::map<std::string, base::Time> stellt TALVOR_GUARDED_BY(mu);
  std::map<std::string, bool> ok TALVOR_GUARDED_BY(mu);
  std::map<std::string, base::Time> offenSeit TALVOR_GUARDED_BY(mu);
  std::map<std::string, bool> stoerung TALVOR_GUARDED_BY(mu);
  std::map<std::string, bool> gemeldet TALVOR_GUARDED_BY(mu);
  std::map<std::string, base::Time> durch TALVOR_GUARDED_BY(mu);
};

}  // namespace talvor::server
