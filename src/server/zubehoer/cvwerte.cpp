// The remembered accessory CV values (section "zubehoerCV/v1").
#include "base/time.h"
#include "server/projekt/lauf.h"
#include "server/zubehoer/zubehoer.h"

namespace talvor::server {

namespace {

// A remembered value is identified by interface, protocol, address and CV. Value, kind and time
// are left out, so a later value for the same CV counts as the same record.
bool gleicherWert(const zubehoerCVWertStand& a, const zubehoerCVWertStand& b) {
  return a.Itf == b.Itf && a.Proto == b.Proto && a.Adresse == b.Adresse && a.CV == b.CV;
}

}  // namespace

base::Result<std::vector<zubehoerCVWertStand>> Zubehoer::cvWerteLesenLocked() {
  json::List<zubehoerCVWertStand> liste;
  base::Result<bool> gefunden = s_.project.ReadSection(kCVWerteSektion, liste);
  if (!gefunden) return base::fail(gefunden.error());
  return std::vector<zubehoerCVWertStand>(std::move(liste));
}

// For reading only: an unreadable section looks like an empty list here. A change built on this
// result would store over the unreadable records, which is why cvWerteAendern calls
// cvWerteLesenLocked and looks at the error.
std::vector<zubehoerCVWertStand> Zubehoer::zubehoerCVWerteLocked() {
  base::Result<std::vector<zubehoerCVWertStand>> l = cvWerteLesenLocked();
  return l ? std::move(*l) : std::vector<zubehoerCVWertStand>{};
}

// `aendern` changes the list and answers how many records it changed; the list is stored only
// then. A section that cannot be read is kept as it is, and said once per project.
template <class Aendern>
int64_t Zubehoer::cvWerteAendern(Aendern aendern) {
  std::optional<base::Error> unlesbar;
  int64_t n = 0;
  {
    base::MutexLock lock(s_.mu);
    base::Result<std::vector<zubehoerCVWertStand>> werte = cvWerteLesenLocked();
    if (!werte) {
      // The thread-safety analysis treats a lambda as a function of its own and does not see the
      // lock taken outside it, so assertHeld states it instead.
      const uint64_t projekt = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
        s_.mu.assertHeld();
        return s_.projektLauf().projektIdentitaetLocked();
      }();
      // The error is only noted here and logged once the lock is released; insert reports true
      // just for the first failure of a project identity.
      if (cvUnlesbarGemeldet_.insert(projekt).second) unlesbar = werte.error();
    } else {
      n = aendern(*werte);
      if (n > 0) {
        zubehoerCVWerteSortieren(*werte);
        (void)s_.project.PutSection(kCVWerteSektion, json::List<zubehoerCVWertStand>(*werte));
      }
    }
  }
  if (unlesbar)
    s_.logf("Gemerkte Zubehör-CV-Werte unlesbar (%v) — sie werden nicht überschrieben.", *unlesbar);
  // For an unreadable section or a change that touched nothing, n is still 0 and no save is
  // requested.
  if (n > 0) speichernAnfordern();
  return n;
}

zubehoerCVWertStand Zubehoer::zubehoerCVMerken(zubehoerCVWertStand wert) {
  wert.Zeit = base::formatRFC3339(s_.clock().now().local());
  cvWerteAendern([&](std::vector<zubehoerCVWertStand>& werte) -> int64_t {
    // Erasing before appending keeps one record per identity. The answer is 1 even if nothing was
    // erased, because 0 would keep the new record from being stored.
    std::erase_if(werte, [&](const zubehoerCVWertStand& w) { return gleicherWert(w, wert); });
    werte.push_back(wert);
    return 1;
  });
  return wert;
}

int64_t Zubehoer::zubehoerCVVergessenCV(const std::string& itf, const std::string& proto,
                                        int64_t adresse, int64_t cv) {
  zubehoerCVWertStand schluessel;
  schluessel.Itf = itf;
  schluessel.Proto = proto;
  schluessel.Adresse = adresse;
  schluessel.CV = cv;
  return cvWerteAendern([&](std::vector<zubehoerCVWertStand>& werte) -> int64_t {
    return static_cast<int64_t>(std::erase_if(
        werte, [&](const zubehoerCVWertStand& w) { return gleicherWert(w, schluessel); }));
  });
}

int64_t Zubehoer::zubehoerCVVergessen(const std::string& itf, const std::string& proto,
                                      const std::vector<int64_t>& adressen) {
  const std::set<int64_t> menge(adressen.begin(), adressen.end());
  return cvWerteAendern([&](std::vector<zubehoerCVWertStand>& werte) -> int64_t {
    return static_cast<int64_t>(std::erase_if(werte, [&](const zubehoerCVWertStand& w) {
      return w.Itf == itf && w.Proto == proto && menge.contains(w.Adresse);
    }));
  });
}

std::vector<int64_t> Zubehoer::zubehoerDecoderAdressenVon(const std::string& itf,
                                                          const std::string& proto,
                                                          int64_t adresse) {
  // Assignments are kept per group of four addresses: address 10 gives (10 + 3) / 4 = 3, the group
  // of 9 to 12.
  const int64_t gruppe = (adresse + 3) / 4;
  int64_t n = 0;
  {
    base::MutexLock lock(s_.mu);
    // A later matching assignment with a known type overrides an earlier one. With no match n
    // stays 0, and the result is the address alone.
    for (const zubehoerDecoderZuordnung& z : zubehoerDecoderZuordnungenLocked())
      if (z.Itf == itf && z.Proto == proto && z.Adresse == gruppe)
        if (const zubehoerDecoderTyp* t = zubehoerDecoderTypVon(z.Typ)) n = t->Adressen;
  }
  return zubehoerDecoderAdressen(adresse, n);
}

}  // namespace talvor::server
