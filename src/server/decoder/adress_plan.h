// Changing a DCC locomotive's address: the order and its check, the plan of CV steps, the run of
// a plan over an access way (three operations) and the CV entries the record takes from it.
// Pure code without server or HTTP: the address job calls it with the station's operations,
// tests with scripted ones.
//
// The run keeps an image of the decoder's address CVs, so it knows at every step which address
// the decoder answers to; on the main track every access goes to that address.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/json_codec.h"
#include "project/vehicles.h"

namespace talvor::server {

struct adressAuftrag {
  int64_t Alt = 0;
  int64_t Neu = 0;
  int64_t Zwischen = 0;
  int64_t NeuMax = 0;   // 0 or less: 10239
  int64_t KurzMax = 0;  // 0 or less: 127
};

struct adressSchritt {
  std::string Art;  // "hersteller", "konfig", "schreiben", "bit", "pruefen"
  int64_t CV = 0;
  int64_t Wert = 0;
  int64_t Bit = 0;
  int64_t An = 0;
  std::string Stand = "offen";
  std::optional<int64_t> Gelesen{};
  std::string Hinweis{};
};
TALVOR_JSON_DECLARE(adressSchritt);

int64_t adressKurzGrenze(const adressAuftrag& a);
bool adresseLang(const adressAuftrag& a, int64_t adresse);
int64_t adressHi(int64_t n);
int64_t adressLo(int64_t n);

// The refusal the main track gives for a decoder that locks programming on the main.
const base::Error& errLenzHauptgleis();

// The user's message of an invalid order, or none. `cv8` is the record's CV 8, -1 when absent.
std::optional<base::Error> adressAuftragPruefen(const adressAuftrag& a, bool hauptgleis,
                                                int64_t cv8);
std::vector<adressSchritt> adressPlan(const adressAuftrag& a, bool hauptgleis, bool hersteller);

// A reading: the value and whether it can be trusted.
struct adressLesung {
  int64_t wert = 0;
  bool sicher = true;
};

struct adressWeg {
  bool hauptgleis = false;
  std::function<base::Result<adressLesung>(const base::Context&, int64_t an, int64_t cv)> lesen;
  std::function<base::Result<void>(const base::Context&, int64_t an, int64_t cv, int64_t wert)>
      schreiben;
  // Absent where the station has no bit write.
  std::function<base::Result<void>(const base::Context&, int64_t an, int64_t cv, int64_t bit,
                                   bool wert)>
      bit;
};

struct adressErgebnis {
  int64_t hoertAuf = 0;
  bool geprueft = true;
  bool lang = false;
  std::map<int64_t, int64_t> geschrieben;
  int64_t cv29 = -1;
  bool bitGesetzt = false;
};

// Runs the plan in place; `fortschritt` sees the whole list after each change of a step.
std::pair<adressErgebnis, std::optional<base::Error>> adresseAusfuehren(
    const base::Context& ctx, const adressWeg& weg, std::vector<adressSchritt>& plan,
    const adressAuftrag& a,
    const std::function<void(const std::vector<adressSchritt>&)>& fortschritt);

std::vector<project::LocoCV> adressCVs(const adressErgebnis& e,
                                       const std::vector<project::LocoCV>& record, int64_t nowMs);

}  // namespace talvor::server
