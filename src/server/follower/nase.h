// The sentence for a train whose nose and exit end contradict each other: at the lead loco's
// direction the nose asks for one exit end, the tracking holds the other. The picture and the
// real direction may then run apart, so no drive order starts until the train is placed again
// or turned.
#pragma once

#include <cstdint>
#include <string>

#include "base/format.h"

namespace talvor::server {

inline std::string naseWiderspruchSatz(int64_t nasenEnde, int64_t ende) {
  return base::sprintf(
      "Nase und Ausfahrt-Ende widersprechen sich: bei dieser Lok-Richtung müsste das Ende %d "
      "sein, gekippt wurde auf %d. Der Kipp gilt (er ist immer wahr); die Nase stimmt nicht. Bild "
      "und Fahrtrichtung können auseinanderlaufen — Zug neu aufstellen oder ⟳ drehen, das setzt "
      "beide wieder zusammen.",
      nasenEnde, ende);
}

}  // namespace talvor::server
