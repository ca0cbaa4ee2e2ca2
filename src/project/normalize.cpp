#include "project/normalize.h"

#include <array>
#include <string_view>

namespace talvor::project {
namespace {

struct Spur {
  std::string_view name;
  double nenner;
};
constexpr std::array<Spur, 7> kSpuren{
    {{"Z", 220}, {"N", 160}, {"TT", 120}, {"H0", 87}, {"0", 45}, {"1", 32}, {"G", 22.5}}};

}  // namespace

double SpurNenner(const json::Value& model) {
  const json::Value* settings = model.find("settings");
  if (settings == nullptr || !settings->isObject()) return 0;
  const json::Value* gauge = settings->find("gauge");
  if (gauge == nullptr || !gauge->isString()) return 0;
  for (const Spur& s : kSpuren)
    if (s.name == gauge->asString()) return s.nenner;
  return 0;
}

}  // namespace talvor::project
