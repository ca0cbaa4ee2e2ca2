#include "server/firmware/busfw_journal.h"

#include <fcntl.h>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "base/crypto.h"
#include "base/format.h"
#include "base/json.h"
#include "project/datei.h"
#include "server/antwort.h"

namespace talvor::server {

namespace ost = sirdal::drivers::ostrel;

namespace {

constexpr const char* kOrdner = "Busupdate";

// Written under a temporary name in the same folder, then renamed over the target.
base::Result<void> atomarSchreiben(const std::string& ordner, const std::string& pfad,
                                   std::string_view bytes) {
  auto tmp = project::tempDateiAnlegen(ordner, ".busfw-*.tmp");
  if (!tmp) return base::fail(tmp.error());
  struct Weg {
    std::string p;
    ~Weg() { ::unlink(p.c_str()); }
  } weg{tmp->pfad};
  base::Result<void> r;
  if (::fchmod(tmp->fd, 0644) != 0) r = base::fail(project::osFehler("chmod", tmp->pfad, errno));
  if (r) r = project::allesSchreiben(tmp->fd, tmp->pfad, bytes);
  if (::close(tmp->fd) != 0 && r) r = base::fail(project::osFehler("close", tmp->pfad, errno));
  if (!r) return r;
  if (::rename(tmp->pfad.c_str(), pfad.c_str()) != 0)
    return base::fail(project::osFehler("rename", tmp->pfad, errno));
  (void)project::ordnerSync(ordner);
  return {};
}

std::string zielJson(const busFwZiel& z) {
  geordnet g;
  g.mit("ostrel", z.Ostrel).mit("interfaceId", z.InterfaceID).mit("adresse", z.Adresse);
  g.mit("typ", z.Typ);
  if (!z.Name.empty()) g.mit("name", z.Name);
  if (!z.Version.empty()) g.mit("version", z.Version);
  if (!z.ZielVersion.empty()) g.mit("zielVersion", z.ZielVersion);
  g.mit("quelle", z.Quelle);
  return g.fertig();
}

bool flushen(std::string_view art) {
  for (const char* a : {"ende", "beweis", "abbruch", "neustart", "abschluss", "app_start",
                        "bootloader", "wiederholung"})
    if (art == a) return true;
  return false;
}

}  // namespace

std::string busFwJobName(base::Time lokal, int64_t adresse, std::string_view zufallHex) {
  const base::Civil c = base::civil(lokal);
  return base::sprintf("busfw-%04d%02d%02d-%02d%02d%02d-a%02d-%s", c.year, c.month, c.day, c.hour,
                       c.minute, c.second, adresse, zufallHex);
}

std::string busFwMillis(base::Duration d) {
  const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  std::string t = base::sprintf("%d", us / 1000);
  if (int64_t rest = (us < 0 ? -us : us) % 1000; rest != 0) {
    std::string nach = base::sprintf("%03d", rest);
    while (nach.back() == '0') nach.pop_back();
    t += "." + nach;
  }
  return t;
}

busFwJournal::busFwJournal(int fd, std::string name, std::string pfad, busFwZiel ziel,
                           base::Time start, base::Duration startMono, base::Clock& uhr)
    : fd_(fd), name_(std::move(name)), pfad_(std::move(pfad)), ziel_(std::move(ziel)),
      start_(start), startMono_(startMono), uhr_(uhr) {}

busFwJournal::~busFwJournal() {
  base::MutexLock l(mu_);
  if (fd_ >= 0) ::close(fd_);
}

base::Result<std::shared_ptr<busFwJournal>> busFwJournal::oeffnen(
    const std::string& diagnose, std::string_view hex, const busFwZiel& ziel,
    const ost::BusModuleImage& img, base::Clock& uhr) {
  const std::string ordner = project::pfadVerbinden(diagnose, kOrdner);
  if (auto r = project::ordnerAnlegen(ordner, 0755); !r) return base::fail(r.error());
  base::Result<std::string> zufall = base::randomBytes(3);
  if (!zufall) return base::fail(zufall.error());
  std::string zufallHex;
  for (unsigned char c : *zufall) zufallHex += base::sprintf("%02x", int{c});
  const base::Time start = uhr.now().local();
  const base::Duration startMono = uhr.monotonic();
  const std::string name = busFwJobName(start, ziel.Adresse, zufallHex);
  const std::string hexSha = base::sha256Hex(hex);
  const std::string bildSha = base::sha256Hex(img.Data);

  if (auto r = atomarSchreiben(ordner, project::pfadVerbinden(ordner, name + ".hex"), hex); !r)
    return base::fail(r.error());
  geordnet hexTeil, abbild, manifest;
  hexTeil.mit("bytes", static_cast<int64_t>(hex.size())).mit("datei", name + ".hex");
  hexTeil.mit("sha256", hexSha);
  const int64_t paare = img.SendBlocks + img.SendBlocks % 2;
  abbild.mit("base", base::sprintf("0x%X", img.Base)).mit("blockGroesse", 128);
  abbild.mit("blocks", img.Blocks).mit("bytes", img.Bytes);
  abbild.mit("crc", base::sprintf("0x%04X", int{img.CRC}));
  abbild.mit("ersteFlashSeite", img.Base / 2048).mit("padSize", base::sprintf("0x%X", img.PadSize));
  abbild.mit("seitenGroesse", 2048).mit("sendBlocks", img.SendBlocks);
  abbild.mit("sendBlocksPaare", paare).mit("settingsAb", std::string("0x3F800"));
  abbild.mit("sha256", bildSha);
  manifest.mitRoh("abbild", abbild.fertig()).mit("erstellt", base::formatRFC3339Nano(start));
  manifest.mit("format", std::string("dravo-talvor-busfw-manifest/1"));
  manifest.mitRoh("hex", hexTeil.fertig()).mit("job", name);
  manifest.mit("protokoll", name + ".jsonl").mit("transfer", std::string("cvprog-seiten-v1"));
  manifest.mitRoh("ziel", zielJson(ziel));
  base::Result<std::string> eingerueckt = json::indent(manifest.fertig(), "", "  ");
  if (!eingerueckt) return base::fail(eingerueckt.error());
  if (auto r = atomarSchreiben(ordner, project::pfadVerbinden(ordner, name + ".manifest.json"),
                               *eingerueckt + "\n");
      !r)
    return base::fail(r.error());

  const std::string pfad = project::pfadVerbinden(ordner, name + ".jsonl");
  const int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return base::fail(project::osFehler("open", pfad, errno));
  (void)::fchmod(fd, 0644);
  std::shared_ptr<busFwJournal> j(
      new busFwJournal(fd, name, pfad, ziel, start, startMono, uhr));
  j->ereignis("job", "Manifest " + name + ".manifest.json, HEX sha256 " + hexSha.substr(0, 16));
  return j;
}

void busFwJournal::treiber(ost::BusFwJournalEntry e) {
  base::MutexLock l(mu_);
  if (fd_ < 0) return;
  if (e.At == base::Time{}) e.At = uhr_.now();
  geordnet g;
  g.mit("job", name_).mitRoh("t_ms", busFwMillis(e.At.sub(start_)));
  g.mitRoh("ziel", zielJson(ziel_)).mit("art", e.Art);
  if (e.Cmd != 0) g.mit("cmd", e.Cmd);
  g.mit("pno", e.Pno).mit("block", e.Block);
  if (e.Adresse != 0) g.mit("adresse", e.Adresse);
  g.mit("seite", e.Seite).mit("paar", e.Paar);
  if (!e.Haelfte.empty()) g.mit("haelfte", e.Haelfte);
  if (!e.Hash.empty()) g.mit("sha256", e.Hash);
  if (e.Versuch != 0) g.mit("versuch", e.Versuch);
  if (e.Durchgang != 0) g.mit("durchgang", e.Durchgang);
  g.mit("lauf", e.Lauf);
  if (!e.Ergebnis.empty()) g.mit("ergebnis", e.Ergebnis);
  if (e.Sendungen != 0) g.mit("sendungen", e.Sendungen);
  if (!e.Antwort.empty()) g.mit("antwort", e.Antwort);
  if (!e.Hinweis.empty()) g.mit("hinweis", e.Hinweis);
  const std::string zeile = g.fertig() + "\n";
  // Write errors are ignored: the journal never stops the update.
  for (size_t an = 0; an < zeile.size();) {
    const ssize_t n = ::write(fd_, zeile.data() + an, zeile.size() - an);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    an += static_cast<size_t>(n);
  }
  if (flushen(e.Art)) (void)::fsync(fd_);
}

void busFwJournal::ereignis(const std::string& art, const std::string& hinweis) {
  ost::BusFwJournalEntry e;
  e.Art = art;
  e.Hinweis = hinweis;
  treiber(std::move(e));
}

void busFwJournal::schliessen(const std::string& grund) {
  ereignis("ende", grund);
  base::MutexLock l(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace talvor::server
