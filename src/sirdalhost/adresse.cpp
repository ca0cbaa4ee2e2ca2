/*
 * Chooses the address to listen on and words a German warning for a value it refuses.
 * adresseWaehlen asks ausArgumenten first, then the environment, DRAVO_SIRDAL_ADDR before
 * DRAVO_SIRDAL_PORT, and falls back to kStandardAdresse. Each non-empty candidate goes through
 * pruefeAdresse or pruefePort, and a bare port is extended to listen on all interfaces.
 */
#include "sirdalhost/adresse.h"

#include <array>

#include "base/text_trim.h"

namespace talvor::sirdalhost {
namespace {

// wer ends in its own separator, a space after an option or = after a variable.
std::string unbrauchbar(std::string_view wer, std::string_view wert, std::string_view grund) {
  std::string w;
  w.append(wer).append(wert).append(" ist unbrauchbar (").append(grund);
  w.append(") — es gilt der Standard ").append(kStandardAdresse);
  return w;
}

std::string aufAllenAdressen(std::string_view port) { return "0.0.0.0:" + std::string(port); }

}  // namespace

Adressvorschlag ausArgumenten(const std::vector<std::string>& argumente) {
  struct Name {
    std::string_view text;
    bool adresse;  // host and port; otherwise the port alone
  };
  static constexpr std::array<Name, 4> kNamen = {
      {{"--addr", true}, {"-addr", true}, {"--port", false}, {"-port", false}}};

  for (size_t i = 0; i < argumente.size(); ++i) {
    std::string_view arg = argumente[i];
    for (const Name& name : kNamen) {
      std::string_view wert;
      // The character after the name must be =, so --portx=1 does not match --port; the size test
      // keeps that index in range.
      if (arg.size() > name.text.size() && arg.starts_with(name.text) &&
          arg[name.text.size()] == '=') {
        wert = arg.substr(name.text.size() + 1);
      } else if (arg == name.text && i + 1 < argumente.size()) {
        wert = argumente[i + 1];
      }
      // An empty value, as in --port=, is passed over, and a later argument can still decide.
      if (wert.empty()) continue;

      std::string grund = name.adresse ? pruefeAdresse(wert) : pruefePort(wert);
      if (!grund.empty()) return {"", unbrauchbar(std::string(name.text) + " ", wert, grund)};
      // The check reads the port trimmed; the address must carry it the same way, or the
      // listener would refuse what was accepted here.
      if (name.adresse) return {std::string(wert), ""};
      return {aufAllenAdressen(base::trimSpace(wert)), ""};
    }
  }
  return {};
}

Adressvorschlag adresseWaehlen(const std::vector<std::string>& argumente,
                               const base::EnvLookup& env) {
  Adressvorschlag aus = ausArgumenten(argumente);
  if (!aus.adresse.empty()) return aus;
  // Kept while the later sources are asked: --port 80 with DRAVO_SIRDAL_PORT=7070 listens on 7070
  // and still returns the warning about 80.
  std::string warnung = aus.warnung;

  std::string adresse(base::trimSpace(env("DRAVO_SIRDAL_ADDR")));
  if (!adresse.empty()) {
    std::string grund = pruefeAdresse(adresse);
    if (grund.empty()) return {adresse, warnung};
    warnung = unbrauchbar("DRAVO_SIRDAL_ADDR=", adresse, grund);
  }

  std::string port(base::trimSpace(env("DRAVO_SIRDAL_PORT")));
  if (port.empty()) return {std::string(kStandardAdresse), warnung};
  std::string grund = pruefePort(port);
  if (!grund.empty())
    return {std::string(kStandardAdresse), unbrauchbar("DRAVO_SIRDAL_PORT=", port, grund)};
  return {aufAllenAdressen(port), warnung};
}

std::string pruefeAdresse(std::string_view text) {
  // The last colon counts because an IPv6 host contains colons itself: [::1]:7061 yields 7061.
  size_t doppelpunkt = text.rfind(':');
  if (doppelpunkt == std::string_view::npos)
    return "kein Doppelpunkt — erwartet wird etwa 0.0.0.0:" + std::string(kStandardPort);
  return pruefePort(text.substr(doppelpunkt + 1));
}

std::string pruefePort(std::string_view text) {
  std::optional<int64_t> port = base::parseDecimal(base::trimSpace(text));
  if (!port) return "keine Zahl";
  // Has to come before the lower limit, which would otherwise refuse 0.
  if (*port == 0) return "";
  if (*port < 1024) return "unter 1024 — dafür bräuchte der Sirdal Sonderrechte";
  if (*port > 65535) return "über 65535";
  return "";
}

bool KurzlebigerBereich(std::string_view port) {
  std::optional<int64_t> p = base::parseDecimal(base::trimSpace(port));
  // Text that is not a number gives false; 32767 is still false, 32768 is true.
  return p && *p > 32767;
}

}  // namespace talvor::sirdalhost
