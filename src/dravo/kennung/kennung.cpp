#include "dravo/kennung/kennung.h"

#include "base/format.h"
#include "base/text_trim.h"

namespace talvor::dravo::kennung {
namespace {

struct Typ {
  int64_t type;
  const char* name;
  const char* nvName;  // from nvMajor on; null when the type has no network edition
  int64_t nvMajor;
  std::initializer_list<const char*> caps;
};

constexpr const char* kFallback = nullptr;

const Typ kTypen[] = {
    {kTypOstrel, "Dravo-Ostrel", nullptr, 0, {"drive", "switch", "booster"}},
    {kTypPravik, "Dravo-Pravik-Vortell", "Dravo-Pravik-Vortell NV", 2, {"switch", "model_time"}},
    {kTypS88, "Dravo-S88-Vortell", "Dravo-S88-Vortell NV", 6, {"feedback", "railcom"}},
    {11, "Dravo-DMX-Interface", nullptr, 0, {"unknown"}},
    {19, "Dravo-Quill", nullptr, 0, {"unknown"}},
    // Central stations of other makers: their own drivers' records carry their own names.
    {99, kFallback, nullptr, 0, {"drive", "switch", "feedback", "booster"}},
    {101, kFallback, nullptr, 0, {"drive", "switch", "feedback", "booster"}},
    {108, "XpressNet-Zentrale", nullptr, 0, {"drive", "switch", "feedback", "booster"}},
    {122, "Roco/Fleischmann Z21", nullptr, 0, {"drive", "switch", "feedback", "booster"}},
};

const Typ* finde(int64_t type) {
  for (const Typ& t : kTypen)
    if (t.type == type) return &t;
  return nullptr;
}

bool abMajor(std::string_view version, int64_t major) {
  std::optional<int64_t> h = FirmwareHauptzahl(version);
  return h && *h >= major;
}

}  // namespace

bool TypBekannt(int64_t type) {
  const Typ* t = finde(type);
  return t && t->name;
}

std::string DeviceName(int64_t type, int64_t major) {
  const Typ* t = finde(type);
  if (!TypBekannt(type)) return base::sprintf("Dravo-Gerät 0x%02X", type);
  if (t->nvName && major >= t->nvMajor) return t->nvName;
  return t->name;
}

std::vector<std::string> CapabilitiesFor(int64_t type) {
  const Typ* t = finde(type);
  if (!t) return {"unknown"};
  return std::vector<std::string>(t->caps.begin(), t->caps.end());
}

std::optional<int64_t> FirmwareHauptzahl(std::string_view version) {
  while (!version.empty() && (version.front() == ' ' || version.front() == '\t' ||
                              version.front() == 'v' || version.front() == 'V'))
    version.remove_prefix(1);
  int64_t haupt = 0;
  size_t i = 0;
  // Saturates instead of overflowing on a run of digits no firmware has.
  for (; i < version.size() && version[i] >= '0' && version[i] <= '9'; ++i)
    if (haupt < 1000000) haupt = haupt * 10 + (version[i] - '0');
  if (i == 0) return std::nullopt;
  return haupt;
}

bool PravikVortellNV(int64_t type, std::string_view version) {
  return type == kTypPravik && abMajor(version, 2);
}

bool S88VortellNV(int64_t type, std::string_view version) {
  return type == kTypS88 && abMajor(version, 6);
}

bool Weboberflaeche(int64_t type, std::string_view version) {
  return PravikVortellNV(type, version) || (type == kTypS88 && abMajor(version, 7));
}

std::string GeraeteSeite(int64_t type, std::string_view version, std::string_view host) {
  host = base::trimSpace(host);
  if (host.empty() || !Weboberflaeche(type, version)) return "";
  std::string h(host);
  if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
  return "http://" + h + "/";
}

}  // namespace talvor::dravo::kennung
