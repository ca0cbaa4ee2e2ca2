/*
 * Explains a busy port by following it from the TCP tables to a process. portBelegerHinweis joins
 * the IPv4 and IPv6 tables, portZustand picks the deciding line and its socket inode, and
 * prozessZuInode searches the processes' descriptor links for that inode. Each step reports
 * "unknown" as an empty value, which shortens the hint or drops it, so a failed lookup does not
 * hide the start error it is appended to.
 */
#include "sirdalhost/port_beleger.h"

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/text_trim.h"
#include "safefile/safefile.h"

namespace talvor::sirdalhost {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> dateiLesen(const fs::path& pfad) {
  base::Result<std::string> inhalt = safefile::ReadFile(pfad);
  if (!inhalt) return std::nullopt;
  return std::move(*inhalt);
}

std::vector<std::string_view> felder(std::string_view zeile) {
  std::vector<std::string_view> f;
  size_t i = 0;
  while (i < zeile.size()) {
    while (i < zeile.size() && (zeile[i] == ' ' || zeile[i] == '\t' || zeile[i] == '\r')) ++i;
    size_t anfang = i;
    while (i < zeile.size() && zeile[i] != ' ' && zeile[i] != '\t' && zeile[i] != '\r') ++i;
    // Runs of blanks yield no empty fields, which keeps the column numbers used in portZustand
    // stable despite the table's padding.
    if (i > anfang) f.push_back(zeile.substr(anfang, i - anfang));
  }
  return f;
}

// The entries of a folder sorted by name, as a glob lists them; empty when unreadable.
std::vector<fs::path> sortierteEintraege(const fs::path& ordner) {
  std::vector<fs::path> eintraege;
  std::error_code ec;
  for (fs::directory_iterator it(ordner, ec), ende; !ec && it != ende; it.increment(ec))
    eintraege.push_back(it->path());
  std::sort(eintraege.begin(), eintraege.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  return eintraege;
}

bool nurZiffern(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

PortZustand portZustand(std::string_view tabelle, std::string_view port) {
  std::optional<int64_t> nummer = base::parseDecimal(base::trimSpace(port));
  if (!nummer || *nummer <= 0) return {};
  // The tables give ports as four upper-case hex digits: 7061 becomes ":1B95". The colon anchors
  // the comparison to the whole port.
  std::string schluessel = fmt::format(":{:04X}", *nummer);

  PortZustand gemerkt;
  while (!tabelle.empty()) {
    size_t ende = tabelle.find('\n');
    std::string_view zeile = tabelle.substr(0, ende);
    tabelle.remove_prefix(ende == std::string_view::npos ? tabelle.size() : ende + 1);

    std::vector<std::string_view> f = felder(zeile);
    // Columns used: 1 local address, 2 remote address, 3 state, 9 inode. The heading line drops
    // out here because its second word does not end in the port.
    if (f.size() <= 9 || !f[1].ends_with(schluessel)) continue;
    if (f[3] == "01") {
      // State 01 is an established connection. Equal local and remote ends mean the socket is
      // connected to itself.
      if (f[1] == f[2]) return {"selbst", std::string(f[9])};
      // A later established connection replaces an earlier one, so the last one in the table is
      // reported.
      gemerkt = {"verbunden", std::string(f[9])};
    } else if (f[3] == "0A") {
      // State 0A is a listening socket.
      return {"lauscht", std::string(f[9])};
    }
  }
  return gemerkt;
}

std::string prozessZuInode(std::string_view inode, std::string_view procWurzel) {
  if (base::trimSpace(inode).empty()) return {};
  std::string ziel = "socket:[" + std::string(inode) + "]";
  fs::path wurzel(procWurzel);

  for (const fs::path& prozess : sortierteEintraege(wurzel)) {
    std::string pid = prozess.filename().string();
    // Process folders are named by their id; this passes over entries such as "net" and "self".
    if (!nurZiffern(pid)) continue;
    for (const fs::path& fd : sortierteEintraege(prozess / "fd")) {
      std::error_code ec;
      fs::path verweis = fs::read_symlink(fd, ec);
      // Links that can't be read are skipped, and an unreadable fd folder lists as empty, so a
      // socket held by a process this user may not inspect ends in an empty result.
      if (ec || verweis.string() != ziel) continue;
      std::optional<std::string> comm = dateiLesen(wurzel / pid / "comm");
      // The holder is already found at this point, so a missing name still leaves the id as an
      // answer.
      if (!comm) return pid;
      std::string_view name = base::trimSpace(*comm);
      if (name.empty()) return pid;
      return fmt::format("{} (PID {})", name, pid);
    }
  }
  return {};
}

std::string portBelegerHinweis(std::string_view port, std::string_view procWurzel) {
  fs::path wurzel(procWurzel);
  std::optional<std::string> tabelle = dateiLesen(wurzel / "net" / "tcp");
  if (!tabelle) return {};
  // A missing tcp6 table is tolerated, a missing tcp table is not. The second heading line in the
  // joined text is skipped like the first.
  if (std::optional<std::string> v6 = dateiLesen(wurzel / "net" / "tcp6")) *tabelle += *v6;

  PortZustand z = portZustand(*tabelle, port);
  if (z.zustand.empty()) return {};
  std::string prozess = prozessZuInode(z.inode, procWurzel);

  if (z.zustand == "lauscht") {
    if (prozess.empty()) return "\n\nDort lauscht bereits ein anderes Programm.";
    return "\n\nDort lauscht bereits: " + prozess + ".";
  }
  if (z.zustand == "verbunden") {
    // Unlike a listener, an established connection is not worth a hint without the process that
    // holds it.
    if (prozess.empty()) return {};
    return "\n\nEine bestehende Verbindung hält den Port: " + prozess + ".";
  }
  // What remains is "selbst", the self-connection. It gets an explanation even when its holder is
  // unknown.
  std::string p(base::trimSpace(port));
  std::string hinweis =
      "\n\nEs lauscht dort nichts — den Port hält eine TCP-Selbstverbindung (127.0.0.1:" + p +
      " → 127.0.0.1:" + p +
      "). So etwas entsteht, wenn ein Programm "
      "beim Sirdal anklopft, während er aus ist, und der Kern ihm zufällig "
      "genau diesen Port als Absender gibt.";
  if (prozess.empty())
    return hinweis +
           "\nAbhilfe: das Programm schließen, das Dravo-Talvor zuletzt geöffnet hatte (meist "
           "ein Browserfenster).";
  return hinweis + "\nGehalten von: " + prozess +
         " — dieses Fenster bzw. Programm schließen, dann ist der Port frei.";
}

}  // namespace talvor::sirdalhost
