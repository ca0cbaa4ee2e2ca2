// Rules of neighbouring areas that normalisation applies to every project: the dry-run
// simulator's removal of its own virtual interfaces, and the device-page address of the device
// protocol. They depend on the project records only, so they live with the model; those areas
// call them from here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "project/file.h"

namespace talvor::project {

// Removes every interface whose id begins "if_sim_", clears every binding and every text value
// equal to a removed id (locomotives, track plan model and view, stations, sections) and adds
// one note. Nothing when there is no such interface.
void migriereSimGeraete(File& file);

// Address of a device's own web page ("http://<host>/"), empty when it has none: a Pravik
// switching controller (type 9) with firmware above 1, an S88 feedback controller (type 10)
// above 6.
std::string GeraeteSeite(int64_t deviceType, std::string_view firmware, std::string_view host);

}  // namespace talvor::project
