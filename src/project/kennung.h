// The project identity: 16 lower-case hexadecimal digits that change when another project is
// opened and when the project's outline changes (location, schema version, name, creation date,
// or the number of interfaces, locomotives, wagons, trains or stations). ETags and stream
// greetings carry it so a browser never mistakes one project's data for another's.
#pragma once

#include <string>
#include <string_view>

#include "project/file.h"

namespace talvor::project {

// The identity of `file` opened at `projectPath`; "" when no project is open (null).
std::string projektKennungFuer(const File* file, std::string_view projectPath);

}  // namespace talvor::project
