/*
 * Turns the locomotive manager's reply lines into Lok records and converts protocol names and
 * speeds between the station's terms and the program's. ParseLoks hands the picture description to
 * parseLocodesc, and ecosStufen builds on the table in SirdalProtokoll. Nothing here keeps
 * changing state, so the functions can be called in any order.
 */
#include "sirdal/drivers/ecos/lok.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "base/text_trim.h"

namespace talvor::sirdal::drivers::ecos {

namespace {

// The lambda takes an unsigned char because toupper and tolower are undefined for negative char
// values.
std::string fall(std::string_view s, int (*f)(int)) {
  std::string g(base::trimSpace(s));
  std::transform(g.begin(), g.end(), g.begin(),
                 [f](unsigned char c) { return static_cast<char>(f(c)); });
  return g;
}

}  // namespace

std::vector<Lok> ParseLoks(const Block& b) {
  std::vector<Lok> loks;
  if (!b.OK()) return loks;
  for (const Zeile& z : b.Zeilen) {
    if (z.ObjektID < kLokObjektMin || z.ObjektID > kLokObjektMax) continue;
    Lok l{.ObjektID = z.ObjektID};
    if (auto v = z.Wert("name")) l.Name = std::string(*v);
    // An unreadable address becomes 0; the locomotive stays in the list.
    if (auto v = z.Wert("addr")) l.Addr = base::parseDecimal(base::trimSpace(*v)).value_or(0);
    if (auto v = z.Wert("protocol")) l.Protokoll = std::string(*v);
    if (auto v = z.Wert("locodesc")) {
      Locodesc d = parseLocodesc(*v);
      l.Bauart = std::move(d.Bauart);
      l.BildArt = std::move(d.BildArt);
      l.BildNr = d.BildNr;
    }
    loks.push_back(std::move(l));
  }
  return loks;
}

Locodesc parseLocodesc(std::string_view wert) {
  Locodesc d;
  std::string bild;
  const std::vector<std::string_view> teile = kommaTeile(wert);
  for (std::string_view roh : teile) {
    const std::string_view t = base::trimSpace(roh);
    if (t.starts_with("LOCO_TYPE_"))
      d.Bauart = std::string(t.substr(10));
    else if (t == "IMAGE_TYPE_INT")
      bild = "internal";
    else if (t == "IMAGE_TYPE_USER")
      bild = "user";
  }
  // The picture number is the last part, so at least three are needed:
  // "LOCO_TYPE_E,IMAGE_TYPE_INT,5" gives Bauart "E", BildArt "internal" and BildNr 5. Without a
  // usable number both picture fields keep their defaults.
  if (!bild.empty() && teile.size() >= 3) {
    std::optional<int64_t> nr = base::parseDecimal(base::trimSpace(teile.back()));
    if (nr && *nr >= 0) {
      d.BildArt = bild;
      d.BildNr = *nr;
    }
  }
  return d;
}

SirdalProto SirdalProtokoll(std::string_view name) {
  static const std::map<std::string, SirdalProto, std::less<>> kTabelle = {
      {"DCC14", {"dcc", 14, true}},     {"DCC28", {"dcc", 28, true}},
      {"DCC128", {"dcc", 128, true}},   {"MM14", {"motorola", 14, true}},
      {"MM27", {"motorola", 27, true}}, {"MM28", {"motorola", 28, true}},
  };
  const std::string n = fall(name, ::toupper);
  if (n.starts_with("MFX")) return {"mfx", 128, true};
  auto it = kTabelle.find(n);
  return it == kTabelle.end() ? SirdalProto{} : it->second;
}

int64_t ecosStufen(std::string_view name) {
  SirdalProto p = SirdalProtokoll(name);
  // DCC28 gives 28, while DCC128, mfx and unknown names all give 126.
  if (!p.ok || p.stufen == 128) return 126;
  return p.stufen;
}

std::string normProto(std::string_view p) {
  std::string n = fall(p, ::tolower);
  if (n.empty()) return "dcc";
  if (n == "m3") return "mfx";
  return n;
}

int64_t ecosStufe(int64_t s, int64_t n, int64_t e) {
  if (n < 1 || n > 126) n = 126;
  if (s <= 0 || e <= 0) return 0;
  if (s >= n) return e;
  if (n == e) return s;
  // Rounds to the nearest step: 63 of 126 on 28 steps gives 14. Step 1 of 126 on 14 steps rounds
  // to 0 and is raised to 1.
  const auto r = static_cast<int64_t>(
      static_cast<double>(s) / static_cast<double>(n) * static_cast<double>(e) + 0.5);
  return r == 0 ? 1 : r;
}

}  // namespace talvor::sirdal::drivers::ecos
