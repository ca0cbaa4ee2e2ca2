// A multipart/form-data body taken apart in memory: each part's field name, file name and
// bytes. The caller bounds the body before; parts beyond `maxTeile` are refused.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace talvor::http {

struct FormTeil {
  std::string dateiname;  // empty for a plain value
  std::string daten;
};

// The first part of each name wins. Errors: no boundary in the content type, a body that does
// not follow its boundary, too many parts.
base::Result<std::map<std::string, FormTeil>> MultipartLesen(std::string_view contentType,
                                                             std::string_view body,
                                                             size_t maxTeile = 64);
// The same for a body the caller hands over: the part named `gross` (an uploaded file) keeps
// its bytes in the body's own buffer, never copied; the other parts are copied. An upload thus
// stays in memory once.
base::Result<std::map<std::string, FormTeil>> MultipartUebernehmen(std::string_view contentType,
                                                                   std::string&& body,
                                                                   std::string_view gross,
                                                                   size_t maxTeile = 64);

}  // namespace talvor::http
