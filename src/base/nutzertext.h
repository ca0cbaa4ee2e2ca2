// The text a user reads for a failure whose cause is in a library's or the system's words.
//
// Errors keep Go's network words ("context deadline exceeded", "connection refused", …) and
// curl's and the system's English inside their messages, because decisions and the log depend on
// them. Where such a message is shown to a user (a page's answer, a line of the log ring), it
// goes through nutzerText: the German beginning stays, and from the first technical part on the
// text is replaced by a short German text for the cause a user can meet (time-out, cancelled,
// connection refused, certificate not trusted or expired, wrong host name, empty reply, a folder
// where a file was expected, a missing file). A message with none of them stays as it is. The
// technical text belongs in the process log only (see technischerRest).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace talvor::base {

// The message with its technical part in German; unchanged when it has none.
std::string nutzerText(std::string_view message);
inline std::string nutzerText(const Error& e) { return nutzerText(e.message()); }

// Whether nutzerText changes the message (then the original belongs in the process log).
bool hatTechnischeUrsache(std::string_view message);

}  // namespace talvor::base
