// A line on which the only way from S to Z turns twice: S → A → B → R1, back out of R1 into
// C → D → R2, back out of R2 into E → Z (100 cm each, one sensor each on "s").
#pragma once

#include <string_view>

namespace talvor::server {

inline constexpr std::string_view kSaege = R"({"blocks":[
 {"id":"S","cmLen":100,"melders":[{"itf":"s","addr":"2.1","lenCm":100}],"ends":[[],[{"block":"A","toEnd":0}]]},
 {"id":"A","cmLen":100,"melders":[{"itf":"s","addr":"2.2","lenCm":100}],
  "ends":[[{"block":"S","toEnd":1}],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":100,"melders":[{"itf":"s","addr":"2.3","lenCm":100}],
  "ends":[[{"block":"A","toEnd":1}],[{"block":"R1","toEnd":0}]]},
 {"id":"R1","cmLen":100,"melders":[{"itf":"s","addr":"2.4","lenCm":100}],
  "ends":[[{"block":"B","toEnd":1},{"block":"C","toEnd":0}],[]]},
 {"id":"C","cmLen":100,"melders":[{"itf":"s","addr":"2.5","lenCm":100}],
  "ends":[[{"block":"R1","toEnd":0}],[{"block":"D","toEnd":0}]]},
 {"id":"D","cmLen":100,"melders":[{"itf":"s","addr":"2.6","lenCm":100}],
  "ends":[[{"block":"C","toEnd":1}],[{"block":"R2","toEnd":0}]]},
 {"id":"R2","cmLen":100,"melders":[{"itf":"s","addr":"2.7","lenCm":100}],
  "ends":[[{"block":"D","toEnd":1},{"block":"E","toEnd":0}],[]]},
 {"id":"E","cmLen":100,"melders":[{"itf":"s","addr":"2.8","lenCm":100}],
  "ends":[[{"block":"R2","toEnd":0}],[{"block":"Z","toEnd":0}]]},
 {"id":"Z","cmLen":100,"melders":[{"itf":"s","addr":"2.9","lenCm":100}],"ends":[[{"block":"E","toEnd":1}],[]]}]})";

}  // namespace talvor::server
