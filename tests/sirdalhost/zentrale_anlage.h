// The project of the program tests with one outside command station: one enabled interface,
// the standard for the capabilities it is given. Not yet normalised, so a test can add to it.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"
#include "project/fixtures.h"

namespace talvor::sirdalhost {

inline project::File zentralenAnlage(const std::string& projekt, const std::string& id,
                                     const std::string& name, int64_t typ, const std::string& host,
                                     const json::List<std::string>& faehigkeiten) {
  project::File f = project::Default("1.0.2");
  f.Project.Name = projekt;
  project::Interface i;
  i.ID = id;
  i.Name = name;
  i.DeviceID = typ;
  i.Host = host;
  i.Capabilities = faehigkeiten;
  i.StandardFor = faehigkeiten;
  i.Enabled = true;
  f.Interfaces = {i};
  return f;
}

}  // namespace talvor::sirdalhost
