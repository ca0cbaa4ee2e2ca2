// Rules of neighbouring areas that normalisation applies to every project: the dry-run
// simulator's removal of its own virtual interfaces, and the device-page address of the device
// protocol (the device protocol's own socket-free rule, shared with it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dravo/kennung/kennung.h"
#include "project/file.h"

namespace talvor::project {

// Removes every interface whose id begins "if_sim_", clears every binding and every text value
// equal to a removed id (locomotives, track plan model and view, stations, sections) and adds
// one note. Nothing when there is no such interface.
void migriereSimGeraete(File& file);

// Address of a device's own web page ("http://<host>/"), empty when it has none: a Pravik
// switching controller (type 9) with firmware above 1, an S88 feedback controller (type 10)
// above 6.
using dravo::kennung::GeraeteSeite;

}  // namespace talvor::project
