/*
 * Turns what an automatic train's state and route say about waiting into one cause with level,
 * kind and sentence, and that cause into comparison keys and a logbook line. schildSicht picks the
 * cause by rank: a train not sent off first, then the Wachhund, then the wait text, then the
 * route's own cause. A short wait only takes the colour away, so a young yellow cause keeps its
 * kind and sentence.
 */
#include "automatik/schild.h"

#include <array>
#include <utility>

#include "automatik/absage.h"
#include "base/text_trim.h"
#include "satz/satz.h"

namespace talvor::automatik {

namespace {

struct textZeile {
  std::string_view text;
  std::string_view stufe;
  std::string_view art;
  std::string_view satz;
};

// The wait texts that have a cause of their own; every other text is a plain "wartet".
constexpr std::array<textZeile, 6> kTextUrsachen{{
    {"train-not-placed", "rot", "nicht-aufgestellt", "Der Zug ist nirgends aufgestellt"},
    {kStromAus, "rot", "strom-aus", kStromAus},
    {kStattUmbuchen, "gelb", "strasse-steht",
     "Die gebuchte Straße steht noch — der Zug wartet darauf, statt neu zu buchen"},
    {kRichtungUnbekannt, "rot", "richtung-unbekannt", kRichtungUnbekannt},
    {kFestgefahren, "rot", "keine-ausfahrt", kFestgefahren},
    {kKeinZielVorwaerts, "gelb", "kein-ziel", kKeinZielVorwaerts},
}};

satz::Satz nurText(const std::string& text) {
  satz::Satz s;
  s.Text = text;
  return s;
}

// A yellow cause younger than the colour delay, or without a start, shows no colour yet.
warteUrsache gealtert(warteUrsache u, base::Time seit, base::Time now) {
  // At 29 seconds the level is empty, at 30 it is yellow. The level is part of the key, so the key
  // changes at that moment.
  if (u.Stufe == "gelb" && (seit.isZero() || now.sub(seit) < kGelbAb)) u.Stufe.clear();
  return u;
}

std::string schluessel(const warteUrsache& u, const std::string& text) {
  if (u.Art.empty()) return {};
  // The zero bytes keep the parts apart, so text moving from the kind to the sentence can't give
  // an equal key.
  std::string k = u.Stufe;
  k.push_back('\0');
  k += u.Art;
  k.push_back('\0');
  k += text;
  return k;
}

}  // namespace

warteUrsache ursacheMit(std::string stufe, std::string art, satz::Satz satz) {
  warteUrsache u;
  u.Stufe = std::move(stufe);
  u.Art = std::move(art);
  u.Satz = std::move(satz);
  return u;
}

warteUrsache ursacheAusText(const std::string& text) {
  if (text.empty()) return {};
  // Only the whole text matches, so a wait text worded even slightly differently falls back to the
  // yellow "wartet".
  for (const textZeile& z : kTextUrsachen)
    if (text == z.text)
      return ursacheMit(std::string(z.stufe), std::string(z.art), satz::S(z.satz));
  return ursacheMit("gelb", "wartet", nurText(text));
}

warteUrsache zwangshaltUrsache(const std::string& text) {
  if (base::trimSpace(text).empty()) return {};
  const bool keine = text.starts_with(kKeineAbfahrtVorsatz);
  return ursacheMit("rot", keine ? "keine-abfahrt" : "zwangshalt", nurText(text));
}

warteUrsache schildSicht(const follower::autoState* a, const follower::heldRoute* route,
                         bool steht, base::Time now, const warteUrsache& gegeben) {
  if (a == nullptr || !a->On) return {};
  if (!a->Departed) {
    if (a->Ursache.Art == "keine-abfahrt" && a->Ursache.Satz.Text == a->WaitWhy)
      return a->Ursache;
    return zwangshaltUrsache(a->WaitWhy);
  }
  if (a->Wachhund)
    return ursacheMit("rot", "wachhund", a->Wachhund->Satz);
  if (!a->WaitWhy.empty()) {
    // A stored cause counts only for the text it was made for; once the text has changed, the
    // cause is derived from the new one.
    warteUrsache u = a->UrsacheFuer == a->WaitWhy && !a->Ursache.Art.empty()
                         ? a->Ursache
                         : ursacheAusText(a->WaitWhy);
    return gealtert(std::move(u), a->WaitSince, now);
  }
  if (route != nullptr &&
      (!route->waitWhy.empty() || !route->stelltBis.isZero() || route->fremd) && steht &&
      !gegeben.Art.empty())
    return gealtert(gegeben, route->waitSince, now);
  return {};
}

std::string schildSchluessel(const warteUrsache& u) { return schluessel(u, u.Satz.Text); }

std::string schildLogSchluessel(const warteUrsache& u) {
  // With a Kern, changes in the rest of the sentence leave this key alone, so a sign can get a new
  // push key while its log key stays.
  return schluessel(u, u.Kern.Leer() ? u.Satz.Text : u.Kern.Text);
}

bool schildOhneLogbuch(const std::string& art) {
  return art == "zwangshalt" || art == "strom-aus" || art == "wachhund" ||
         art == "keine-abfahrt" || art == "unter-dem-zug";
}

follower::logbuchZeile schildZeile(const warteUrsache& u) {
  follower::logbuchZeile z;
  z.text = "wartet: " + u.Satz.Text;
  if (!u.Abhilfe.empty()) z.text += ". " + u.Abhilfe;
  // A yellow sign and one whose colour was cleared both get 2.
  z.stufe = u.Stufe == "rot" ? 3 : 2;
  for (const follower::warteOrt& o : u.Wo) z.mehr.push_back(o.Satz);
  return z;
}

}  // namespace talvor::automatik
