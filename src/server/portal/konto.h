// The portal account of this PC: the file "portal.json" in the configuration folder (mode
// 0600, written atomically), its token protection, and the pure rules of validity and usage.
//
// The token is stored protected when a keyring holds a key for it: AES-256-GCM under that key,
// the file holding Base64 of nonce, cipher text and tag. Without a keyring the token stands
// plain in the 0600 file. A stored value that cannot be unprotected is taken as the token
// itself, so both forms load.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/config_dir.h"
#include "base/error.h"
#include "base/time.h"

namespace talvor::server {

struct portalKonto {
  int64_t Version = 1;
  std::string Geraet{};
  std::string Token{};
  int64_t UserID = 0;
  std::string Name{};
  std::string State{};
  std::string Seit{};
  int64_t ZuletztUserID = 0;
  std::string ZuletztName{};
  int64_t GueltigSek = 0;
  std::string Genutzt{};
  bool Abgewiesen = false;
  std::string KontoWechsel{};
};

// Where the key that protects the token is kept (the desktop's secret store).
class Schluesselbund {
 public:
  virtual ~Schluesselbund() = default;
  // The 32-byte key, made and stored on first use.
  virtual base::Result<std::string> schluessel() = 0;
};

// The keyring of this session (the Secret Service on its bus) with the key fetched, or none when
// no store answers within a few seconds without asking the user; then `grund` says why.
std::unique_ptr<Schluesselbund> sitzungsSchluesselbund(const base::EnvLookup& env,
                                                       std::string* grund = nullptr);

inline constexpr std::string_view kPortalOhneSchluesselbund =
    "Portal-Token: kein Schlüsselbund erreichbar — das Token ist nur durch die Dateirechte von "
    "portal.json geschützt.";

// "<config>/portal.json" for the configuration folder ("": none, the account stays in memory).
std::string portalKontoPfadIn(const std::string& konfigOrdner);
std::string neueGeraeteKennung();

// The file's account, or an empty one (version 1) on any failure; a blank device id is made new.
portalKonto ladePortalKonto(const std::string& pfad, Schluesselbund* bund);
base::Result<void> sicherePortalKonto(const std::string& pfad, const portalKonto& k,
                                      Schluesselbund* bund);

// The account as the file holds it (token protected when `bund` is given).
base::Result<std::string> portalKontoText(const portalKonto& k, Schluesselbund* bund);
std::optional<portalKonto> portalKontoAusText(std::string_view text, Schluesselbund* bund);

std::optional<base::Time> genutztZeit(const portalKonto& k);
std::optional<base::Time> laeuftAbUm(const portalKonto& k);
bool abgelaufen(const portalKonto& k, base::Time now);
bool tokenVorhanden(const portalKonto& k);

// The usage report's change of the account for a reply status at `now`.
enum class Nutzung { nichts, abgewiesen, genutzt };
Nutzung nutzungAnwenden(portalKonto& k, int status, base::Time now);

// "Name (#7)"; "unbenannt" for a blank name.
std::string kontoName(const std::string& name, int64_t userId);

}  // namespace talvor::server
