// The input of a route search: the train, where it starts and where it goes, and how the gate
// treats traffic and turnouts for it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace talvor::fahrstrasse {

// Where a train can leave blocks forward; made by the automatic operation.
struct taschenKarte;

struct routeRequest {
  std::string from;
  int64_t forwardEnd = -1;
  std::string to;
  std::string trainID;
  std::string gattung;
  bool elok = false;
  bool cab = false;
  double lenCm = 0;
  bool asIs = false;
  bool rangier = false;
  double kopfPufferCm = 0;
  std::map<std::string, bool> stationClosed;
  bool zielMussRaus = false;
  bool stumpfZiel = false;
  // Block id → the id of its station.
  std::map<std::string, std::string> stationOf;
  std::map<std::string, std::string> fzg;
  std::map<std::string, std::string> fzgWer;
  bool noReverseStart = false;
  std::map<std::string, bool> planFrei;
  bool folge = false;
  bool ohneKettenFolge = false;
  bool runde = false;
  std::shared_ptr<const taschenKarte> tasche;
};

}  // namespace talvor::fahrstrasse
