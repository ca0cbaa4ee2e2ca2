/*
 * Supplies gzip copies, ETags and signatures of web files in two ways behind one interface: one
 * class computes them on demand and keeps them, the other looks them up in a table built into the
 * program. The results are views, so they depend on the object that was asked staying alive. The
 * computed entries live in a map under a shared mutex; the table is searched by bisection and
 * relies on its order by path. The short free functions near the end answer from the embedded
 * browser application.
 */
#include "webui/webdateien.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "base/text_trim.h"
#include "webui/berechnung.h"
#include "webui/eingebettet_tabelle.h"

namespace talvor::webui {
namespace {

// Computes on first use per file; entries are never removed, so views into them stay valid.
class BerechneteWebdateien : public Webdateien {
 public:
  explicit BerechneteWebdateien(std::unique_ptr<const Baum> baum) : baum_(std::move(baum)) {}

  const Baum& baum() const override { return *baum_; }

  GzipSicht gzip(std::string_view pfad) const override {
    const Eintrag* e = eintrag(pfad);
    if (!e) return {};
    return {e->gzip.daten, e->gzip.etag, e->gzip.typ};
  }
  std::string_view etag(std::string_view pfad) const override {
    const Eintrag* e = eintrag(pfad);
    return e ? std::string_view(e->etag) : std::string_view();
  }
  std::string_view signatur() const override {
    // Concurrent first callers wait for one computation; signatur_ is not written after that, so
    // views into it stay valid.
    std::call_once(signaturEinmal_, [&] { signatur_ = SignaturFS(*baum_); });
    return signatur_;
  }

 private:
  struct Eintrag {
    std::string etag;
    GzipStand gzip;
  };

  // Hits share the lock and run side by side. A miss lets go of it before reading, hashing and
  // compressing, so that slow work holds up no other request; the exclusive lock covers just the
  // insertion.
  const Eintrag* eintrag(std::string_view pfad) const {
    {
      std::shared_lock lock(mu_);
      auto it = eintraege_.find(pfad);
      if (it != eintraege_.end()) return it->second.get();
    }
    std::optional<std::string_view> inhalt = baum_->lesen(pfad);
    if (!inhalt) return nullptr;  // no entry for paths outside the tree
    auto neu = std::make_unique<Eintrag>(Eintrag{etagVon(*inhalt), gzipBauen(pfad, inhalt)});
    std::unique_lock lock(mu_);
    // Two first requests may both compute; the results are equal and the first one stays.
    auto [it, eingefuegt] = eintraege_.try_emplace(std::string(pfad), std::move(neu));
    // The iterator names the stored entry whether or not this call inserted it; neu may be moved
    // from by now.
    return it->second.get();
  }

  std::unique_ptr<const Baum> baum_;
  mutable std::shared_mutex mu_;
  // The transparent std::less<> lets find take a string_view without building a std::string per
  // lookup.
  mutable std::map<std::string, std::unique_ptr<Eintrag>, std::less<>> eintraege_;
  mutable std::once_flag signaturEinmal_;
  mutable std::string signatur_;
};

// The first entry whose path is not below the given one (the table is sorted by path).
const eingebettet::Datei* untereGrenze(const eingebettet::Tabelle& t, std::string_view pfad) {
  return std::lower_bound(
      t.dateien, t.dateien + t.anzahl, pfad,
      [](const eingebettet::Datei& d, std::string_view p) { return d.pfad < p; });
}

// The lower bound may be the end of the table or the next larger path, hence both checks before
// the entry counts as a match.
const eingebettet::Datei* suchen(const eingebettet::Tabelle& t, std::string_view pfad) {
  const eingebettet::Datei* it = untereGrenze(t, pfad);
  return it != t.dateien + t.anzahl && it->pfad == pfad ? it : nullptr;
}

// A null pointer gives an empty view whatever n says. An embedded file without data is therefore
// still found by lesen, as an empty text and not as nullopt.
std::string_view sicht(const unsigned char* p, size_t n) {
  return p ? std::string_view(reinterpret_cast<const char*>(p), n) : std::string_view();
}

class EingebetteterBaum : public Baum {
 public:
  explicit EingebetteterBaum(const eingebettet::Tabelle& t) : t_(t) {}
  std::optional<std::string_view> lesen(std::string_view pfad) const override {
    const eingebettet::Datei* d = suchen(t_, pfad);
    if (!d) return std::nullopt;
    return sicht(d->daten, d->groesse);
  }
  std::vector<std::string> pfade() const override {
    std::vector<std::string> p;
    for (size_t i = 0; i < t_.anzahl; ++i) p.emplace_back(t_.dateien[i].pfad);
    return p;
  }
  // Paths that share a prefix stand next to each other in the sorted table, so the entry at the
  // lower bound decides. With the prefix "css/", an entry "css/a.css" makes it a folder; the size
  // check asks for something after the prefix.
  bool istOrdner(std::string_view pfad) const override {
    std::string praefix = ordnerPraefix(pfad);
    const eingebettet::Datei* ende = t_.dateien + t_.anzahl;
    const eingebettet::Datei* it = untereGrenze(t_, praefix);
    return it != ende && it->pfad.starts_with(praefix) && it->pfad.size() > praefix.size();
  }

 private:
  const eingebettet::Tabelle& t_;
};

// Everything was computed at build time.
class EingebetteteWebdateien : public Webdateien {
 public:
  explicit EingebetteteWebdateien(const eingebettet::Tabelle& t) : t_(t), baum_(t) {}
  const Baum& baum() const override { return baum_; }
  GzipSicht gzip(std::string_view pfad) const override {
    const eingebettet::Datei* d = suchen(t_, pfad);
    if (!d || !d->gzip) return {};
    return {sicht(d->gzip, d->gzipGroesse), d->gzipEtag, d->gzipTyp};
  }
  std::string_view etag(std::string_view pfad) const override {
    const eingebettet::Datei* d = suchen(t_, pfad);
    return d ? d->etag : std::string_view();
  }
  std::string_view signatur() const override { return t_.signatur; }

 private:
  const eingebettet::Tabelle& t_;
  EingebetteterBaum baum_;
};

}  // namespace

std::unique_ptr<Webdateien> webdateienAus(std::unique_ptr<const Baum> baum) {
  return std::make_unique<BerechneteWebdateien>(std::move(baum));
}

const Webdateien& eingebetteteWebdateien() {
  // Built at the first call, once even with several threads calling, and kept until the program
  // ends, so returned views stay valid.
  static const EingebetteteWebdateien dateien(eingebettet::kWebmin);
  return dateien;
}

const Webdateien& eingebettetesFenster() {
  static const EingebetteteWebdateien dateien(eingebettet::kFrontend);
  return dateien;
}

GzipSicht Gzip(std::string_view pfad) { return eingebetteteWebdateien().gzip(pfad); }
std::string ETag(std::string_view pfad) { return std::string(eingebetteteWebdateien().etag(pfad)); }
// Derived from the plain ETag and not read from the table's gzip entry.
std::string gzipETag(std::string_view pfad) { return gzipETagAus(ETag(pfad)); }
std::string Signatur() { return std::string(eingebetteteWebdateien().signatur()); }

// Goes through the entries between commas and stops at the first that accepts gzip: "br,
// gzip;q=0.5" passes over br and gives true, "gzip;q=0" gives false, and so does an empty value.
bool AkzeptiertGzip(std::string_view header) {
  while (true) {
    size_t komma = header.find(',');
    std::string_view eintrag = header.substr(0, komma);
    std::vector<std::string_view> teile;
    for (size_t start = 0;;) {
      size_t semi = eintrag.find(';', start);
      // The piece is stored before the end test, so teile has at least one element and teile[0]
      // below exists.
      teile.push_back(eintrag.substr(start, semi == std::string_view::npos ? semi : semi - start));
      if (semi == std::string_view::npos) break;
      start = semi + 1;
    }
    std::string name = kleinAscii(base::trimSpace(teile[0]));
    if (name == "gzip" || name == "*") {
      double q = 1;
      for (size_t i = 1; i < teile.size(); ++i) {
        std::string teil = kleinAscii(base::trimSpace(teile[i]));
        if (!teil.starts_with("q=")) continue;
        std::string_view zahl = base::trimSpace(std::string_view(teil).substr(2));
        // std::from_chars takes no leading plus, so one is dropped; "++1" and "+-1" keep theirs
        // and stay unreadable.
        if (zahl.starts_with('+') && zahl.size() > 1 && zahl[1] != '+' && zahl[1] != '-')
          zahl.remove_prefix(1);
        double wert = 0;
        auto [ende, ec] = std::from_chars(zahl.data(), zahl.data() + zahl.size(), wert);
        // A number counts when it was read to its last character; otherwise q keeps its value, 1
        // at the start.
        if (ec == std::errc() && ende == zahl.data() + zahl.size()) q = wert;
      }
      if (q > 0) return true;
    }
    if (komma == std::string_view::npos) return false;
    header.remove_prefix(komma + 1);
  }
}

}  // namespace talvor::webui
