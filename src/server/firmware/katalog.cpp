/*
 * Turns an interface or a folder name into verified firmware bytes. fwOrdnerFuer picks the server
 * folder, fwFetchVersions loads its catalogue, and fwDownloadHex or fwDownloadS88Pair look a
 * version up in that map and pass its file entries to fwDownloadResource, which checks what
 * arrived. Catalogue and file requests are both built by updateAnfrage, so its address rules, the
 * time limit and a size cap hold for both. No state is kept here: the caller carries the map from
 * the fetch to the download, and it has to belong to the same folder.
 */
#include "server/firmware/katalog.h"

#include <algorithm>
#include <cctype>

#include "base/crypto.h"
#include "base/format.h"
#include "base/http/client.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "dravo/identity.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(fwResource, TALVOR_FIELD(Sha1, "sha1"), TALVOR_FIELD(Sha256, "sha256"),
                   TALVOR_FIELD(Size, "size"), TALVOR_FIELD(RelativeURL, "relativeUrl"));
TALVOR_JSON_FIELDS(fwAppFileRepo, TALVOR_FIELD(Repositories, "repositories"),
                   TALVOR_FIELD(Resources, "resources"));
TALVOR_JSON_FIELDS(fwRelease, TALVOR_FIELD(AppFileRepo, "appFileRepo"));
TALVOR_JSON_FIELDS(fwVersionsFile, TALVOR_FIELD(Versions, "versions"));

namespace {

// A part of a version: a decimal number, 0 for anything else.
int64_t teilZahl(std::string_view t) { return base::parseDecimal(base::trimSpace(t)).value_or(0); }

// Splits at each dot and keeps empty parts, so "1.2" gives two parts, "1." gives "1" and "", and
// an empty text gives one empty part. The parts are views into s and are valid only as long as its
// characters live.
std::vector<std::string_view> punkte(std::string_view s) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  for (;;) {
    size_t e = s.find('.', pos);
    if (e == std::string_view::npos) {
      out.push_back(s.substr(pos));
      return out;
    }
    out.push_back(s.substr(pos, e - pos));
    pos = e + 1;
  }
}

std::string klein(std::string_view s) {
  std::string k(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 127 have where char is signed.
  for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return k;
}

// The prefix is compared without regard to case. An address shorter than 8 characters is cut to
// what is there and simply compares unequal.
bool istHttps(std::string_view adresse) { return klein(adresse.substr(0, 8)) == "https://"; }

// Gives the base that a file's relative URL is appended to, ending in a slash. A repository "x/y"
// becomes "x/y/". Without one the folder below the firmware root is used; nothing is put between
// wurzel and ordner, so wurzel has to bring its own slash.
std::string basisFuer(const FwQuelle& q, std::string_view ordner, const fwRelease& r) {
  const json::List<std::string>& repos = r.AppFileRepo.Repositories;
  // Only the first repository counts. If it is empty, the fallback applies even when later entries
  // are filled.
  if (!repos.empty() && !repos[0].empty()) {
    std::string b = repos[0];
    if (b.back() != '/') b += '/';
    return b;
  }
  return q.wurzel + std::string(ordner) + "/";
}

}  // namespace

// The comparison is exact, so "Beta" gives "stable". As the result is one of two fixed words, it
// can go straight into the catalogue's file name.
std::string fwKanal(std::string_view kanal) { return kanal == "beta" ? "beta" : "stable"; }

// The IsNV flag decides at once. Without it only DeviceID 10 can qualify, by the first run of
// digits in its firmware text: "V6.1" gives 6 and true, "5.9" gives 5 and false, a text without
// digits gives false.
bool interfaceIstNV(const project::Interface& itf) {
  if (itf.IsNV) return true;
  if (itf.DeviceID != 10) return false;
  const std::string& f = itf.Firmware;
  auto von = std::find_if(f.begin(), f.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (von == f.end()) return false;
  int64_t n = 0;
  for (auto it = von; it != f.end() && *it >= '0' && *it <= '9'; ++it) {
    n = n * 10 + (*it - '0');
    // Ends the loop long before n could overflow on a long run of digits; the answer n > 5 is
    // settled by then.
    if (n > 1000000) break;
  }
  return n > 5;
}

// An empty result means there is no server folder for this interface. DeviceID 9 gets its folder
// only when PravikVortellNV denies, DeviceID 10 only when interfaceIstNV confirms.
std::optional<std::string> fwOrdnerFuer(const project::Interface& itf) {
  switch (itf.DeviceID) {
    case 3:
      return "Dravo-Ostrel";
    case 9:
      if (dravo::PravikVortellNV(itf.DeviceID, itf.Firmware)) return std::nullopt;
      return "Dravo-Pravik-Vortell";
    case 10:
      if (interfaceIstNV(itf)) return "Dravo-S88-VortNV";
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Compares part by part as numbers, so "1.9" is less than "1.10". A missing part counts as 0,
// which makes "1.2" and "1.2.0" equal, and so does a part that is not a number.
bool fwVersionLess(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> x = punkte(a), y = punkte(b);
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    const int64_t p = i < x.size() ? teilZahl(x[i]) : 0;
    const int64_t q = i < y.size() ? teilZahl(y[i]) : 0;
    if (p != q) return p < q;
  }
  // Equal versions must give false, since std::stable_sort requires a strict ordering.
  return false;
}

std::vector<std::string> fwVersionenAbsteigend(const fwVersionMap& m) {
  std::vector<std::string> v;
  for (const auto& [k, _] : m) v.push_back(k);
  // The swapped arguments turn "less" into descending order. Versions that compare equal, such as
  // "1.2" and "1.2.0", keep the order in which the map yields them.
  std::stable_sort(v.begin(), v.end(),
                   [](const std::string& a, const std::string& b) { return fwVersionLess(b, a); });
  return v;
}

std::string fwUserAgent(std::string_view appVersion) {
  return base::sprintf("Dravo-Talvor/%s (Update)", appVersion.empty() ? "0.0.0-dev" : appVersion);
}

// Only builds the request; sending is left to the caller. maxBody is the caller's limit for the
// answer: kFwKatalogMax for a catalogue, kFwDateiMax for a firmware file.
base::Result<http::ClientAnfrage> updateAnfrage(const base::Context& ctx, std::string_view adresse,
                                                const FwQuelle& q, size_t maxBody) {
  // The catalogue may name any base address; firmware travels only over verified HTTPS.
  if (!istHttps(adresse) || adresse.size() <= 8)
    return base::fail("Download: nur HTTPS-Adressen sind erlaubt");
  // The address is joined from catalogue text without any escaping, so spaces and control
  // characters are refused here instead of reaching the request.
  if (base::hatSteuerzeichen(adresse) || adresse.find(' ') != std::string_view::npos)
    return base::fail(base::sprintf("Adresse nicht lesbar: %q", adresse));
  http::ClientAnfrage a;
  a.url = std::string(adresse);
  a.frist = q.frist;
  a.maxBody = maxBody;
  a.schema = http::Schema::nurHttps;
  a.kopf = {{"User-Agent", q.userAgent}};
  a.ctx = ctx;
  a.zertifikatStelle = q.zertifikatStelle;
  return a;
}

// Callers have to test twice: first the Result for a failure, then the optional for a folder
// without a catalogue. A catalogue that was read may still hold no versions.
base::Result<std::optional<fwVersionMap>> fwFetchVersions(const base::Context& ctx,
                                                          const FwQuelle& q,
                                                          std::string_view ordner,
                                                          std::string_view kanal) {
  const std::string adresse = q.wurzel + std::string(ordner) + "/versions.json." + fwKanal(kanal);
  base::Result<http::ClientAnfrage> an = updateAnfrage(ctx, adresse, q, kFwKatalogMax);
  if (!an) return base::fail(an.error());
  base::Result<http::ClientAntwort> a = http::Abrufen(*an);
  if (!a) {
    // The hook may be unset, and calling an empty std::function throws, hence the test.
    if (q.protokoll) q.protokoll("Firmware-Katalog nicht geholt: " + a.error().message());
    return base::fail(base::Error::wrap(std::string(kFwServerNichtErreichbar), {a.error()}));
  }
  // Has to stand before the general status check, which would otherwise report a missing catalogue
  // as an error.
  if (a->status == 404) return std::optional<fwVersionMap>{};
  if (a->status != 200) return base::fail(base::sprintf("Update-Server: HTTP %d", a->status));
  fwVersionsFile f;
  if (base::Result<void> ok = json::unmarshal(a->body, f); !ok)
    return base::fail(base::errorf("versions.json unlesbar: %w", ok.error()));
  return std::optional<fwVersionMap>(std::move(f.Versions));
}

// Checks in turn the HTTP status, the size, SHA-256 and SHA-1. Each checksum that is named must
// match, so with both named both must; upper or lower case in the hex text makes no difference.
base::Result<std::string> fwDownloadResource(const base::Context& ctx, const FwQuelle& q,
                                             std::string_view basis, std::string_view sha1,
                                             std::string_view sha256, int64_t groesse,
                                             std::string_view relativ) {
  base::Result<http::ClientAnfrage> an =
      updateAnfrage(ctx, std::string(basis) + std::string(relativ), q, kFwDateiMax);
  if (!an) return base::fail(an.error());
  base::Result<http::ClientAntwort> a = http::Abrufen(*an);
  if (!a) return base::fail(base::errorf("Download fehlgeschlagen: %w", a.error()));
  if (a->status != 200) return base::fail(base::sprintf("Download: HTTP %d", a->status));
  const std::string& b = a->body;
  const int64_t gelesen = static_cast<int64_t>(b.size());
  // Size is 0 in a fresh fwResource, so 0 or less is taken as "not named" and skips this
  // comparison. With 1000 named, 999 received bytes fail.
  if (groesse > 0 && gelesen != groesse)
    return base::fail(base::sprintf("Downloadgröße %d ≠ erwartet %d", gelesen, groesse));
  if (!sha256.empty() && !base::equalFoldASCII(base::sha256Hex(b), sha256))
    return base::fail("SHA-256-Prüfsumme falsch — Download verworfen");
  if (!sha1.empty() && !base::equalFoldASCII(base::hexLower(base::sha1(b)), sha1))
    return base::fail("SHA1-Prüfsumme falsch — Download verworfen");
  // A matching size alone is not enough: without either checksum the file is refused.
  if (sha256.empty() && sha1.empty())
    return base::fail(base::sprintf(
        "das Manifest nennt keine Prüfsumme für diese Datei — die Übertragung lässt sich damit "
        "nicht nachweisen (%d Byte geladen)",
        gelesen));
  return b;
}

// Loads the first file entry of the release and ignores further ones. The version must match the
// map's key exactly: "1.2" does not find "1.2.0", although fwVersionLess treats them as equal.
base::Result<std::string> fwDownloadHex(const base::Context& ctx, const FwQuelle& q,
                                        std::string_view ordner, std::string_view version,
                                        const fwVersionMap& m) {
  auto it = m.find(std::string(version));
  if (it == m.end()) return base::fail(base::sprintf("Version %s nicht auf dem Server", version));
  const json::List<fwResource>& res = it->second.AppFileRepo.Resources;
  if (res.empty()) return base::fail(base::sprintf("Version %s ohne Datei-Eintrag", version));
  const fwResource& r = res[0];
  return fwDownloadResource(ctx, q, basisFuer(q, ordner, it->second), r.Sha1, r.Sha256, r.Size,
                            r.RelativeURL);
}

// Returns the bus file first and the track file second; s88.cpp relies on that order.
base::Result<std::pair<std::string, std::string>> fwDownloadS88Pair(const base::Context& ctx,
                                                                    const FwQuelle& q,
                                                                    std::string_view ordner,
                                                                    std::string_view version,
                                                                    const fwVersionMap& m) {
  auto it = m.find(std::string(version));
  if (it == m.end()) return base::fail(base::sprintf("Version %s nicht auf dem Server", version));
  const std::string basis = basisFuer(q, ordner, it->second);
  // Both point into the map m, which the caller has to keep alive and unchanged during the call.
  const fwResource* bus = nullptr;
  const fwResource* track = nullptr;
  for (const fwResource& r : it->second.AppFileRepo.Resources) {
    const std::string k = klein(r.RelativeURL);
    // The lower-cased ending decides: "A.HEX" is the bus file, "a.hex.2" the track file. Other
    // names are passed over, and of several matches the last one wins.
    if (k.ends_with(".2")) {
      track = &r;
    } else if (k.ends_with(".hex")) {
      bus = &r;
    }
  }
  // Both entries must exist before either is downloaded, so an incomplete release costs no
  // transfer.
  if (!bus || !track)
    return base::fail(base::sprintf("Version %s ohne Bus-/Track-CPU-Datei", version));
  base::Result<std::string> b =
      fwDownloadResource(ctx, q, basis, bus->Sha1, bus->Sha256, bus->Size, bus->RelativeURL);
  if (!b) return base::fail(base::errorf("Bus-CPU: %w", b.error()));
  base::Result<std::string> t = fwDownloadResource(ctx, q, basis, track->Sha1, track->Sha256,
                                                   track->Size, track->RelativeURL);
  if (!t) return base::fail(base::errorf("Track-CPU: %w", t.error()));
  return std::pair{std::move(*b), std::move(*t)};
}

}  // namespace talvor::server
