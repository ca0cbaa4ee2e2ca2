// The actors that move trains and report back: the route block ("fahrstrasse"), which books a
// route to a target, optionally through intermediate targets with a dwell at each, and reports
// "fertig" or "abgelehnt"; and the distance run ("fahrstrecke"), which drives a train a fixed
// distance and reports "fertig".
//
// The route wish's detail is read back by the server's route writer:
//   fahrstrasse:<id>:<modus>[:bahnhof][:<ueber>]   with an empty fourth field for a block target
// with intermediate targets; <ueber> lists block ids and "@" + station ids, comma-separated.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ablauf/bild.h"
#include "ablauf/plan.h"
#include "ablauf/stand.h"
#include "base/time.h"

namespace talvor::ablauf {

// The default output (on in a cycle that requests a route), "fertig" and "abgelehnt".
signale werteFahrstrasse(stand& st, const eingang& ein, const Baustein& b, const Bild& bild);
// The route wish of a request; none without train or target.
std::vector<Schreibwunsch> fahrstrasseWunsch(const stand& st, const signal& s, const Baustein& b);

std::vector<std::string> ueberListe(std::string_view text);
std::string ueberDetail(const std::vector<std::string>& ueber);
// The first entry that matches where the train stands, −1 for none.
int64_t ueberErreicht(const std::vector<std::string>& ueber, const ZugFahrt& f);

struct etappe {
  bool weiter = false;
  bool haelt = false;
};
// After a completed leg: dwells at a reached intermediate target, then begins the next leg.
etappe etappeWeiter(stand& st, base::Time jetzt, const ZugFahrt& f);

// The default output (on while the distance is still to be driven) and "fertig".
signale werteFahrstrecke(stand& st, const eingang& ein, const Baustein& b, const Bild& bild);
// The run's distance in cm; 0 when it cannot be told (the train is then not driven).
double fahrstreckeZiel(const std::string& zug, const Baustein& b, const Bild& bild);

}  // namespace talvor::ablauf
