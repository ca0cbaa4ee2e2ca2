/*
 * Finds the text that belongs to an HTTP status code and tells whether an answer with that code
 * may carry a body. The texts sit in one constant table that is searched by bisection; the
 * status-line form builds on that lookup and makes up a text where the table has none. The body
 * rule goes by the number alone, so a new table entry does not change it.
 */
#include "base/http/status.h"

#include <algorithm>
#include <array>

namespace talvor::http {
namespace {

struct StatusEntry {
  int code;
  std::string_view text;
};

// Entries must stay in ascending order of code, because the lookup bisects the table: one out of
// place could hide its own code or others. The array takes its length from the list, so a new
// entry needs no count.
constexpr std::array kStatus = {
    StatusEntry{100, "Continue"},
    StatusEntry{101, "Switching Protocols"},
    StatusEntry{102, "Processing"},
    StatusEntry{103, "Early Hints"},
    StatusEntry{200, "OK"},
    StatusEntry{201, "Created"},
    StatusEntry{202, "Accepted"},
    StatusEntry{203, "Non-Authoritative Information"},
    StatusEntry{204, "No Content"},
    StatusEntry{205, "Reset Content"},
    StatusEntry{206, "Partial Content"},
    StatusEntry{207, "Multi-Status"},
    StatusEntry{208, "Already Reported"},
    StatusEntry{226, "IM Used"},
    StatusEntry{300, "Multiple Choices"},
    StatusEntry{301, "Moved Permanently"},
    StatusEntry{302, "Found"},
    StatusEntry{303, "See Other"},
    StatusEntry{304, "Not Modified"},
    StatusEntry{305, "Use Proxy"},
    StatusEntry{307, "Temporary Redirect"},
    StatusEntry{308, "Permanent Redirect"},
    StatusEntry{400, "Bad Request"},
    StatusEntry{401, "Unauthorized"},
    StatusEntry{402, "Payment Required"},
    StatusEntry{403, "Forbidden"},
    StatusEntry{404, "Not Found"},
    StatusEntry{405, "Method Not Allowed"},
    StatusEntry{406, "Not Acceptable"},
    StatusEntry{407, "Proxy Authentication Required"},
    StatusEntry{408, "Request Timeout"},
    StatusEntry{409, "Conflict"},
    StatusEntry{410, "Gone"},
    StatusEntry{411, "Length Required"},
    StatusEntry{412, "Precondition Failed"},
    StatusEntry{413, "Request Entity Too Large"},
    StatusEntry{414, "Request URI Too Long"},
    StatusEntry{415, "Unsupported Media Type"},
    StatusEntry{416, "Requested Range Not Satisfiable"},
    StatusEntry{417, "Expectation Failed"},
    StatusEntry{418, "I'm a teapot"},
    StatusEntry{421, "Misdirected Request"},
    StatusEntry{422, "Unprocessable Entity"},
    StatusEntry{423, "Locked"},
    StatusEntry{424, "Failed Dependency"},
    StatusEntry{425, "Too Early"},
    StatusEntry{426, "Upgrade Required"},
    StatusEntry{428, "Precondition Required"},
    StatusEntry{429, "Too Many Requests"},
    StatusEntry{431, "Request Header Fields Too Large"},
    StatusEntry{451, "Unavailable For Legal Reasons"},
    StatusEntry{500, "Internal Server Error"},
    StatusEntry{501, "Not Implemented"},
    StatusEntry{502, "Bad Gateway"},
    StatusEntry{503, "Service Unavailable"},
    StatusEntry{504, "Gateway Timeout"},
    StatusEntry{505, "HTTP Version Not Supported"},
    StatusEntry{506, "Variant Also Negotiates"},
    StatusEntry{507, "Insufficient Storage"},
    StatusEntry{508, "Loop Detected"},
    StatusEntry{510, "Not Extended"},
    StatusEntry{511, "Network Authentication Required"},
};

}  // namespace

std::string_view statusText(int code) {
  // lower_bound stops at the first entry whose code is not smaller, which need not be a match: 306
  // lands on 307, and 512 on end(). Both give an empty view, and end() has to be ruled out before
  // it is dereferenced.
  auto it = std::lower_bound(kStatus.begin(), kStatus.end(), code,
                             [](const StatusEntry& e, int c) { return e.code < c; });
  if (it == kStatus.end() || it->code != code) return {};
  // The view points into a string literal, so it stays valid for the whole run.
  return it->text;
}

std::string statusLineText(int code) {
  std::string_view t = statusText(code);
  if (t.empty()) return "status code " + std::to_string(code);
  return std::string(t);
}

bool statusAllowsBody(int code) {
  // The range also covers codes the table does not list, such as 150.
  if (code >= 100 && code <= 199) return false;
  return code != 204 && code != 304;
}

}  // namespace talvor::http
