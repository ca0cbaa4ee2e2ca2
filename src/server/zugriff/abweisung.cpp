/*
 * Decides for each rejection whether it gets its own log line, is merely counted by its brake, or
 * goes into a summary for its class. abweisungUrteil takes out due summaries first, then asks the
 * brake of the key, then the quotas of the class. Summaries leave either with the next verdict or
 * through abweisungSammelAbholen, which the first collected rejection makes necessary by setting
 * uhrStarten. The registry methods hold mu_ throughout and write no log themselves; the caller
 * gets the decision and the data, and abweisungSammelText words them.
 */
#include "server/zugriff/abweisung.h"

#include "base/format.h"
#include "server/zugriff/sitzung.h"

namespace talvor::server {

namespace {

// These bounds keep memory limited however many different senders appear: one for the brake table,
// one for the sender list of each collection.
constexpr size_t kHoechstBremsen = 256;
constexpr size_t kHoechstAbsender = 256;
constexpr int kZeilenJeFenster = 10;

}  // namespace

// The age counts from the first rejection collected, so later ones do not postpone the summary.
// Classes with nothing collected are skipped.
std::vector<abweisungSammelZeile> abweisungMerk::faelligeLocked(base::Time now) {
  std::vector<abweisungSammelZeile> out;
  for (auto& [name, k] : klassen) {  // ascending by name
    abweisungSammel& s = k.sammel;
    if (s.anzahl == 0 || now.sub(s.seit) < kAbweisungSammelFenster) continue;
    abweisungSammelZeile z;
    z.klasse = name;
    z.anzahl = s.anzahl;
    z.absenderZahl = static_cast<int>(s.absender.size());
    // With 7 senders this is "7"; with a full list and more turned away it is "256+". absenderZahl
    // keeps the plain number for choosing the wording.
    z.absender = std::to_string(s.absender.size()) + (s.mehr ? "+" : "");
    for (size_t i = 0; i < s.absender.size() && i < 5; ++i) {
      if (i > 0) z.beispiele += ", ";
      z.beispiele += s.absender[i];
    }
    out.push_back(std::move(z));
    // Emptying the collection makes sure each rejection is reported once. The window and line
    // counters of the class stay as they are.
    s = abweisungSammel{};
  }
  return out;
}

// Prunes in two stages, the second only if the first left the table full. A brake older than 30 s
// no longer holds anything back, so dropping it costs only its count of repeats; younger ones
// stay, and the answer can then be false.
bool abweisungMerk::platzLocked(base::Time now) {
  if (je.size() < kHoechstBremsen) return true;
  std::erase_if(
      je, [&](const auto& e) { return now.sub(e.second.letzte) > std::chrono::seconds(300); });
  if (je.size() >= kHoechstBremsen)
    std::erase_if(
        je, [&](const auto& e) { return now.sub(e.second.letzte) > std::chrono::seconds(30); });
  return je.size() < kHoechstBremsen;
}

std::string abweisungSammelText(const abweisungSammelZeile& z) {
  bool passwort = z.klasse == "passwort";
  if (z.anzahl == 1)
    return passwort ? base::sprintf(
                          "Zugriffs-Passwort: ein weiterer Fehlversuch von %s nicht einzeln "
                          "aufgeführt.",
                          z.beispiele)
                    : base::sprintf("Eine weitere Abweisung von %s nicht einzeln aufgeführt.",
                                    z.beispiele);
  if (z.absenderZahl == 1)
    return passwort ? base::sprintf(
                          "Zugriffs-Passwort: %d weitere Fehlversuche von einem Absender nicht "
                          "einzeln aufgeführt: %s.",
                          z.anzahl, z.beispiele)
                    : base::sprintf(
                          "%d weitere Abweisungen von einem Absender nicht einzeln aufgeführt: "
                          "%s.",
                          z.anzahl, z.beispiele);
  return passwort ? base::sprintf(
                        "Zugriffs-Passwort: %d weitere Fehlversuche von %s Absendern nicht "
                        "einzeln aufgeführt, darunter %s.",
                        z.anzahl, z.absender, z.beispiele)
                  : base::sprintf(
                        "%d weitere Abweisungen von %s Absendern nicht einzeln aufgeführt, "
                        "darunter %s.",
                        z.anzahl, z.absender, z.beispiele);
}

abweisungVerdikt browserSessionRegistry::abweisungUrteil(std::string_view klasse,
                                                         std::string_view reason,
                                                         std::string_view sender) {
  base::Time jetzt = now();
  abweisungVerdikt v;
  base::MutexLock l(mu_);
  abweisungMerk& m = abweisungen_;
  // Comes before the early returns so that every verdict carries the due summaries, and before the
  // new rejection is counted, so that it starts a new collection.
  v.faellig = m.faelligeLocked(jetzt);
  std::string key = std::string(klasse) + "|" + std::string(reason) + "|" + std::string(sender);
  auto bremse = m.je.find(key);
  // letzte is not moved here, so constant repetition still yields lines. Written at 0 s, repeated
  // at 10 s and 20 s, the key is written again at 30 s with unterdrueckt 2.
  if (bremse != m.je.end() && jetzt.sub(bremse->second.letzte) < kAbweisungSammelFenster) {
    ++bremse->second.weitere;
    return v;
  }
  auto [kit, neu] = m.klassen.try_emplace(std::string(klasse));
  abweisungKlasse& k = kit->second;
  if (neu || jetzt.sub(k.fensterSeit) >= kAbweisungSammelFenster) {
    k.fensterSeit = jetzt;
    k.neuZeilen = 0;
    k.bekannte = 0;
  }
  bool hatBremse = bremse != m.je.end();
  // Keys with a brake and new keys have separate quotas of ten per window, so a flood of new
  // senders cannot crowd out the known ones. Only a new key needs a free place in the table.
  bool sammeln = hatBremse ? k.bekannte >= kZeilenJeFenster
                           : (k.neuZeilen >= kZeilenJeFenster || !m.platzLocked(jetzt));
  if (sammeln) {
    abweisungSammel& s = k.sammel;
    if (s.anzahl == 0) s.seit = jetzt;
    ++s.anzahl;
    std::string wer(sender);
    if (std::find(s.absender.begin(), s.absender.end(), wer) == s.absender.end()) {
      if (s.absender.size() < kHoechstAbsender)
        s.absender.push_back(wer);
      else
        s.mehr = true;
    }
    // One request to start the timer is enough; uhrAn stays set until abweisungSammelAbholen finds
    // nothing left to collect.
    if (!m.uhrAn) {
      m.uhrAn = true;
      v.uhrStarten = true;
    }
    return v;
  }
  // platzLocked may have pruned the key's brake; look again.
  bremse = m.je.find(key);
  int weitere = bremse == m.je.end() ? 0 : bremse->second.weitere;
  m.je[key] = abweisungBremse{jetzt, 0};
  if (hatBremse)
    ++k.bekannte;
  else
    ++k.neuZeilen;
  v.schreiben = true;
  v.unterdrueckt = weitere;
  return v;
}

// The second value tells whether younger collections are still waiting and another call is needed.
// uhrAn follows it under the same lock, so a rejection arriving after a false asks for the timer
// again.
std::pair<std::vector<abweisungSammelZeile>, bool>
browserSessionRegistry::abweisungSammelAbholen() {
  base::Time jetzt = now();
  base::MutexLock l(mu_);
  std::vector<abweisungSammelZeile> faellig = abweisungen_.faelligeLocked(jetzt);
  bool offen = false;
  for (const auto& [_, k] : abweisungen_.klassen)
    if (k.sammel.anzahl > 0) offen = true;
  abweisungen_.uhrAn = offen;
  return {std::move(faellig), offen};
}

}  // namespace talvor::server
