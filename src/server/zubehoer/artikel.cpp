// The articles of the accessory list and the raw-pulse check of the manual turnout command.
#include "base/text_trim.h"
#include "server/bus/bus.h"
#include "server/licht/licht.h"
#include "server/signale/signale.h"
#include "server/weichen/weichen.h"
#include "server/zubehoer/zubehoer.h"

namespace talvor::server {

namespace {

// Gathers turnouts, signals, lights and the signal part's Bue entries into one sorted list of
// accessory articles, and checks raw pulses against the turnouts in it. Everything read from the
// project and the other server parts is read under the central lock, which the Locked methods
// expect to be held already. The pulse check takes the lock itself for its address lookup, then
// either passes the pulse on as a turnout command, refuses it, or reports that no turnout is
// concerned.
std::string_view ohneVorsilbe(std::string_view id) {
  if (id.starts_with("weiche:")) id.remove_prefix(7);
  return id;
}

}  // namespace

zubehoerWeichenUmfeld Zubehoer::weichenUmfeldLocked() {
  // The callbacks capture this and read project state without locking, so they may only run while
  // the caller still holds the central lock.
  zubehoerWeichenUmfeld u;
  // The turnout and bus parts name the central lock through their own server references.
  u.lage = [this](const std::string& id) TALVOR_NO_THREAD_SAFETY_ANALYSIS -> int64_t {
    auto it = s_.project.TurnoutPos.find(id);
    // -1 marks a turnout with no stored position, keeping it apart from a real position 0.
    return it == s_.project.TurnoutPos.end() ? -1 : it->second;
  };
  u.wartenNs = [this](const std::string& id) TALVOR_NO_THREAD_SAFETY_ANALYSIS -> int64_t {
    // The wait is handed over as a plain nanosecond count: 250 ms becomes 250000000.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               s_.weichen().weichenFolgeWartenLocked(id))
        .count();
  };
  u.itfName = [this](const std::string& itf)
                  TALVOR_NO_THREAD_SAFETY_ANALYSIS { return s_.bus().interfaceNameLocked(itf); };
  return u;
}

std::vector<zubehoerArtikel> Zubehoer::zubehoerWeichenLocked() {
  return zubehoerWeichenAus(s_.project.TrackPlan.Model, weichenUmfeldLocked());
}

std::vector<zubehoerArtikel> Zubehoer::zubehoerSignaleLocked() {
  // The exemption from the static lock analysis sits on this lambda, so the method itself stays
  // checked; assertHeld covers the body instead.
  return [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    std::vector<zubehoerArtikel> aus;
    for (const follower::FollowerSignal& sig : s_.signale().signalTopoLocked()) {
      const std::string id(base::trimSpace(sig.ID));
      // The trimmed ID is the article's key, so a blank one would leave just the bare prefix
      // "signal:".
      if (id.empty()) continue;
      zubehoerArtikel a;
      a.ID = "signal:" + id;
      a.Art = "signal";
      a.Bauform = sig.Sys;
      a.SignalArt = sig.Art;
      a.Itf = sig.Itf;
      if (!a.Itf.empty()) a.ItfName = s_.bus().interfaceNameLocked(a.Itf);
      a.Proto = sig.Proto;
      a.Modus = s_.signale().signalModusWirksamLocked(sig.Itf, sig.Proto, sig.Modus);
      if (sig.Addr) a.Addr = *sig.Addr;
      a.Name = std::string(base::trimSpace(sig.Name));
      if (a.Name.empty()) a.Name = "Signal " + id;
      // Must follow the address assignment above: a signal with address 12 but no interface ends
      // up with -1.
      if (a.Itf.empty()) a.Addr = -1;
      if (std::optional<json::Value::Object> vor = s_.signale().zubehoerVorDecoderLocked(sig)) {
        zubehoerTeil t;
        // A missing key or a value that is not a string yields an empty text instead of failing.
        const auto text = [&](const char* k) {
          auto it = vor->find(k);
          return it != vor->end() && it->second.isString() ? it->second.asString() : "";
        };
        t.Itf = text("itf");
        t.ItfName = text("itfName");
        t.Proto = text("proto");
        t.Modus = text("modus");
        if (auto it = vor->find("addr"); it != vor->end() && it->second.isNumber())
          t.Addr = static_cast<int64_t>(it->second.asNumber());
        a.Vor = std::move(t);
      }
      a.Schaltbar = true;
      aus.push_back(std::move(a));
    }
    return aus;
  }();
}

// The lights part guards its states with this same central lock (checked at run time).
std::vector<zubehoerArtikel> Zubehoer::zubehoerLichterLocked() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  std::vector<zubehoerArtikel> aus;
  // States and outputs share the same keys, which is how a light finds its state further down.
  const std::map<std::string, LichtStand> stand = s_.licht().lichtStandLocked();
  for (const auto& [key, l] : s_.licht().lichtAusgaengeLocked()) {
    zubehoerArtikel a;
    a.ID = "licht:" + key;
    a.Art = "licht";
    a.Objekt = l.Objekt;
    a.ObjektName = l.ObjektName;
    a.AddrID = l.AddrID;
    a.Itf = l.InterfaceID;
    if (!a.Itf.empty()) a.ItfName = s_.bus().interfaceNameLocked(a.Itf);
    a.Proto = l.Proto;
    a.Addr = l.Adresse;
    a.Modus = l.AnAusgang;
    const std::string_view name = base::trimSpace(l.Name);
    a.Name = name.empty() ? l.ObjektName : std::string(name);
    if (l.Proto == "pv") a.Aspekte = l.aspektZahl();
    // A light without a recorded state keeps the default time and position. For "pv" the position
    // is the aspect number, otherwise 1 for on and 0 for off.
    if (auto it = stand.find(key); it != stand.end()) {
      a.Um = it->second.Um;
      a.Lage = l.Proto == "pv" ? it->second.Aspekt : (it->second.On ? 1 : 0);
    }
    // Address 0 counts as valid here; a negative address or a missing interface makes the light
    // unswitchable.
    a.Schaltbar = l.Adresse >= 0 && !l.InterfaceID.empty();
    aus.push_back(std::move(a));
  }
  return aus;
}

std::vector<zubehoerArtikel> Zubehoer::zubehoerArtikelLocked() {
  std::vector<zubehoerArtikel> aus = zubehoerWeichenLocked();
  for (zubehoerArtikel& a : zubehoerSignaleLocked()) aus.push_back(std::move(a));
  for (zubehoerArtikel& a : zubehoerLichterLocked()) aus.push_back(std::move(a));
  // Fetched into a local list first, so that only this one call is exempt from the static lock
  // analysis.
  const std::vector<zubehoerBueArtikel> bues = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    return s_.signale().zubehoerBueLocked();
  }();
  for (const zubehoerBueArtikel& b : bues) {
    zubehoerArtikel a;
    a.ID = b.ID;
    a.Art = b.Art;
    a.Bauform = b.Bauform;
    a.Name = b.Name;
    a.Objekt = b.Objekt;
    a.ObjektName = b.ObjektName;
    a.Itf = b.Itf;
    a.ItfName = b.ItfName;
    a.Proto = b.Proto;
    a.Addr = b.Addr;
    a.Invert = b.Invert;
    a.Lage = b.Lage;
    a.Schaltbar = b.Schaltbar;
    aus.push_back(std::move(a));
  }
  // Sorting comes last because the four sources were appended group by group.
  zubehoerArtikelSortieren(aus);
  return aus;
}

std::optional<zubehoerArtikel> Zubehoer::zubehoerWeicheFuerAdresseLocked(std::string_view itf,
                                                                         std::string_view proto,
                                                                         int64_t adresse) {
  // A negative address stands for "no address" and must not match an article.
  if (adresse < 0) return std::nullopt;
  const std::string p = zubehoerProtoNorm(proto);
  // Only the article that matches is built in full: the lookup runs for single addresses
  // (raw pulses, push buttons, the automation) on plans of thousands of turnouts.
  std::vector<zubehoerArtikel> gefunden = zubehoerWeichenAus(
      s_.project.TrackPlan.Model, weichenUmfeldLocked(),
      [&](const zubehoerArtikel& a) { return zubehoerWeicheTrifft(a, itf, p, adresse); }, true,
      adresse);
  // If several turnouts match, the first one in the builder's order is taken.
  if (gefunden.empty()) return std::nullopt;
  return std::move(gefunden.front());
}

rohImpulsAntwort Zubehoer::rohImpulsZuordnen(const std::string& itf, const std::string& proto,
                                             int64_t adresse, int64_t wert) {
  std::optional<zubehoerArtikel> a;
  {
    // The lock covers just the lookup. The article is held by value, so the table query and the
    // log call below run after its release.
    base::MutexLock lock(s_.mu);
    a = zubehoerWeicheFuerAdresseLocked(itf, proto, adresse);
  }
  // No turnout at this address: the default answer carries neither an article nor a refusal.
  if (!a) return {};
  const std::string id(ohneVorsilbe(a->ID));
  // A raw pulse can stand in for a turnout command only if one address and two positions describe
  // the whole article. A third position, a second address above 0 or a table of its own leads to
  // refusal.
  const bool frei =
      a->Schaltbar && a->Lagen.size() == 2 && a->Addr2 <= 0 && !s_.weichen().weichenHatTabelle(id);
  if (!frei) {
    s_.logf("Roher Schaltimpuls auf Adresse %d abgelehnt: gehört zu %s.", adresse, a->Name);
    rohImpulsAntwort abgelehnt;
    abgelehnt.ablehnung = base::sprintf(
        "Adresse %d gehört zu „%s“ — bitte über die Artikel-Karte oder das Gleisbild schalten.",
        adresse, a->Name);
    return abgelehnt;
  }
  // An inverted turnout swaps the value: 1 becomes 0 and 0 becomes 1. This relies on wert being 0
  // or 1.
  return {id, a->Invert ? 1 - wert : wert, a->Name, ""};
}

}  // namespace talvor::server
