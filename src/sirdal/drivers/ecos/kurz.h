// A short connection of its own to one station, for one-off readings (the feedback inventory,
// the locomotive list): one deadline for the whole exchange, one question at a time, no run
// statistics and nothing offered to the protocol monitor. It never touches the shared
// connection of client.h, so a long list cannot hold up driving.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/net/conn.h"
#include "base/net/network.h"
#include "sirdal/drivers/ecos/client.h"
#include "sirdal/drivers/ecos/protokoll.h"

namespace talvor::sirdal::drivers::ecos {

inline constexpr base::Duration kKurzFrist = std::chrono::seconds(8);

// Reads lines into `leser` until a reply block is complete; event blocks are dropped. None
// when the stream ends first.
base::Result<std::optional<Block>> antwortLesen(zeilenLeser& zeilen, BlockLeser& leser);

class kurzVerbindung {
 public:
  kurzVerbindung(net::ConnPtr conn) : conn_(std::move(conn)), zeilen_(*conn_, kZeileMax) {}
  ~kurzVerbindung() { schliesse(); }
  kurzVerbindung(const kurzVerbindung&) = delete;
  kurzVerbindung& operator=(const kurzVerbindung&) = delete;

  base::Result<Block> frage(const std::string& verb, int64_t objektID,
                            const std::vector<std::string>& args = {});
  void schliesse();

 private:
  net::ConnPtr conn_;
  zeilenLeser zeilen_;
  bool zu_ = false;
};

base::Result<std::unique_ptr<kurzVerbindung>> oeffneKurzVerbindung(const std::string& host,
                                                                   base::Duration frist,
                                                                   net::Network& netz);

}  // namespace talvor::sirdal::drivers::ecos
