// How plan findings name a drawn piece, and the two checks that read the drawn pieces
// themselves: turnouts without address or without one command station to switch them,
// turnout names given twice, and plain track that no block covers and no sensor sees.
#pragma once

#include <string>

#include "base/json.h"
#include "gleisgeometrie/plan.h"

namespace talvor::server {

// The trimmed name, else the kind word and the id ("Gerade #12").
std::string teilName(const gleisgeometrie::Instanz& i);
// The trimmed "name" of a piece object, else its raw "type" and numeric id ("turnout_left #7").
std::string planInstName(const json::Value::Object& o);
// A numeric id printed "%.0f", a text id trimmed, else "".
std::string planInstID(const json::Value::Object& o);
// "swAddr", else "pvNode": node 0 is valid under "pv", every other protocol needs above 0.
bool weicheHatAdresse(const json::Value::Object& o);

}  // namespace talvor::server
