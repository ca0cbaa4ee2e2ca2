// Status codes and their texts as Go's http.StatusText gives them.
#pragma once

#include <string>
#include <string_view>

namespace talvor::http {

// "OK", "Not Found", ...; "" for a code without a text.
std::string_view statusText(int code);

// The text of a status line: statusText, or "status code 599" for a code without one.
std::string statusLineText(int code);

// 1xx, 204 and 304 answers carry no body.
bool statusAllowsBody(int code);

}  // namespace talvor::http
