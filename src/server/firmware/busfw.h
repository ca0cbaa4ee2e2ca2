// The bus-module firmware update's pieces that stand alone: the update-server folders, the image
// window per module type, the installed version, and the Prograv's way into its bootloader built
// from its steps (so it runs on any clock with stand-ins for the station).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "project/file.h"
#include "sirdal/dravobus/records.h"

namespace talvor::server {

std::optional<std::string> busFwOrdner(int64_t typ);
// Base and window size for the module type and the requested size.
base::Result<std::pair<int64_t, int64_t>> busFwGeometrie(int64_t typ, int64_t groesse);
std::string busFwInstalledVersion(std::string_view firmware, bool bootloader);

// A fresh module list was read but holds no Prograv at the address.
inline constexpr base::ErrorKind kListeOhneCVProg{"kein Prograv in der Liste"};
base::Result<bool> modulImBootloader(const base::Result<std::vector<sirdal::dravobus::Module>>& liste,
                                     int64_t adresse);
// Empty unless the station is an Ostrel older than 3.4.7 (then the sentence to update it).
std::string cvProgOstrelZuAltSatz(const project::Interface& itf);

// The steps of the Prograv's way into its bootloader.
struct cvProgEinstieg {
  std::function<base::Result<void>(const base::Context&)> kick;
  std::function<base::Result<bool>()> beweis;
  std::function<base::Result<bool>()> liste;
  std::function<void(const std::string&)> status;
  std::function<void(const std::string& art, const std::string& hinweis)> notiz;
  base::Duration intervall = std::chrono::seconds(1);
  base::Duration grenze = std::chrono::seconds(60);
  std::string zuAlt;
};
// No error: the transfer may start.
base::Result<void> cvProgBootloaderBetreten(const base::Context& ctx, base::Clock& uhr,
                                            const cvProgEinstieg& e);

}  // namespace talvor::server
