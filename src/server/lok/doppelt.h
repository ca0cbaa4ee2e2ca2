// Duplicate locomotive addresses among placed trains and duplicate RailCom numbers: the groups,
// the track plan finding and the two logbook reports with their memories (Lok's
// `lokDoppelGemeldet` and `rcDoppelGemeldet`), which give one entry per duplicate and another
// only after it was gone and came back.
#pragma once

#include <string>
#include <vector>

#include "project/file.h"

namespace talvor::server {

struct lokAdressEintrag {
  std::string zugID;
  std::string zug;
  std::string lokID;
  std::string lok;
};

// One wire key used by more than one placed train.
struct lokAdressGruppe {
  std::string key;
  std::string zentrale;  // " an " and the station's name; empty without interface part
  std::string proto;
  int64_t addr = 0;
  std::vector<lokAdressEintrag> eintraege;

  // "„loco“ (train)" per entry, joined by ", ".
  std::string liste() const;
  std::string merkSchluessel() const;
};

// The first enabled interface standard for "drive", else the first enabled one that drives.
std::string lokStandardZentrale(const project::File& p);
// The groups with more than one entry, in the order their keys first occurred.
std::vector<lokAdressGruppe> lokAdressGruppen(const project::File* p);

// One RailCom report to write: its memory key, severity and message.
struct rcDoppelMeldung {
  std::string schluessel;
  int sev = 0;
  std::string text;
};
// The duplicates of the lists, each with its text; pure.
std::vector<rcDoppelMeldung> rcDoppelte(const std::vector<project::Loco>& locos,
                                        const std::vector<project::Train>& trains);

}  // namespace talvor::server
