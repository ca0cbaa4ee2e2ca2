// The multipart/form-data reader on arbitrary bytes: the first line is the content type, the
// rest the body. Every part it gives is a piece of the body, it gives no more parts than allowed,
// and the same bytes give the same parts again; parts with plain names, written anew with
// another boundary, read back as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/http/multipart.h"

namespace {

bool schlicht(std::string_view s) {
  for (char c : s)
    if (c == '"' || c == '\r' || c == '\n' || c == '\\' || c == ';' ||
        static_cast<unsigned char>(c) < 0x20)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using talvor::http::MultipartLesen;
  const std::string_view alles(reinterpret_cast<const char*>(data), size);
  const size_t zeile = alles.find('\n');
  if (zeile == std::string_view::npos) return 0;
  const std::string_view typ = alles.substr(0, zeile);
  const std::string_view body = alles.substr(zeile + 1);
  auto teile = MultipartLesen(typ, body, 8);
  auto nochmal = MultipartLesen(typ, body, 8);
  if (teile.has_value() != nochmal.has_value()) std::abort();
  if (!teile) {
    if (teile.error().message().empty()) std::abort();
    return 0;
  }
  if (teile->size() > 8 || teile->size() != nochmal->size()) std::abort();
  bool alleSchlicht = true;
  for (const auto& [name, t] : *teile) {
    if (t.daten.size() > body.size() || body.find(t.daten) == std::string_view::npos) std::abort();
    const auto& n = nochmal->at(name);
    if (n.daten != t.daten || n.dateiname != t.dateiname) std::abort();
    alleSchlicht = alleSchlicht && !name.empty() && schlicht(name) && schlicht(t.dateiname) &&
                   t.daten.find("--neueGrenze") == std::string::npos;
  }
  if (!alleSchlicht) return 0;
  std::string neu;
  for (const auto& [name, t] : *teile) {
    neu += "--neueGrenze\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (!t.dateiname.empty()) neu += "; filename=\"" + t.dateiname + "\"";
    neu += "\r\n\r\n" + t.daten + "\r\n";
  }
  neu += "--neueGrenze--\r\n";
  auto wieder = MultipartLesen("multipart/form-data; boundary=neueGrenze", neu, 8);
  if (!wieder || wieder->size() != teile->size()) std::abort();
  for (const auto& [name, t] : *teile) {
    auto it = wieder->find(name);
    if (it == wieder->end() || it->second.daten != t.daten || it->second.dateiname != t.dateiname)
      std::abort();
  }
  return 0;
}
