// Build-time generator of the embedded web files.
//
//   webui_gen <top folder> <output folder> [<name>]
//
// Reads every file below the top folder (names beginning with "." or "_" are left out, as
// editors and tools leave such files behind), computes each file's ETag and gzip copy and the
// tree's signature with the same functions the server uses at run time, and writes into the
// output folder: <name>.S (.incbin of each file and of each gzip copy), the gzip copies, and
// <name>_tabelle.cpp (the table k<Name> of eingebettet_tabelle.h). The name ("webmin" when
// left out) keeps the symbols of two trees apart. Exit status 1 on any failure.
#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "webui/baum.h"
#include "webui/berechnung.h"

namespace fs = std::filesystem;
using namespace talvor::webui;

namespace {

bool lesen(const fs::path& p, std::string& inhalt) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  inhalt = std::move(s).str();
  return !in.bad();
}

bool schreiben(const fs::path& p, std::string_view inhalt) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(inhalt.data(), static_cast<std::streamsize>(inhalt.size()));
  return static_cast<bool>(out.flush());
}

// A quoted literal for C++ and for the assembler: printable ASCII as it is, the rest octal.
std::string literal(std::string_view s) {
  std::string l = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\')
      l += std::string("\\") + static_cast<char>(c);
    else if (c >= 0x20 && c < 0x7f && c != '?')
      l += static_cast<char>(c);
    else
      l += fmt::format("\\{:03o}", c);
  }
  return l + "\"";
}

int fehler(const std::string& text) {
  std::fprintf(stderr, "webui_gen: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return fehler("Aufruf: webui_gen <Ordner> <Ausgabeordner> [<Name>]");
  fs::path wurzel = argv[1], aus = argv[2];
  const std::string name = argc == 4 ? argv[3] : "webmin";
  if (name.empty() ||
      !std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    return fehler("der Name besteht aus Kleinbuchstaben: " + name);
  std::string gross = name;
  gross[0] = static_cast<char>(gross[0] - 'a' + 'A');
  std::error_code ec;
  fs::create_directories(aus / "gz", ec);
  if (ec) return fehler(aus.string() + ": " + ec.message());

  std::map<std::string, std::string, std::less<>> dateien;
  if (fs::is_directory(wurzel)) {
    for (auto it = fs::recursive_directory_iterator(wurzel, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name.starts_with(".") || name.starts_with("_")) {
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file()) continue;
      std::string inhalt;
      if (!lesen(it->path(), inhalt)) return fehler(it->path().string() + ": nicht lesbar");
      dateien.emplace(fs::relative(it->path(), wurzel).generic_string(), std::move(inhalt));
    }
    if (ec) return fehler(wurzel.string() + ": " + ec.message());
  }
  KartenBaum baum(dateien);

  std::string asmText = fmt::format("\t.section .rodata.talvor_{},\"a\"\n", name);
  std::string tabelle =
      "// Written by webui_gen; do not edit.\n#include \"webui/eingebettet_tabelle.h\"\n\n";
  std::string eintraege;
  size_t i = 0;
  for (const auto& [pfad, inhalt] : dateien) {
    auto symbol = [&](std::string_view art, const fs::path& quelle, size_t groesse) {
      std::string s = fmt::format("talvor_{}_{}_{}", name, art, i);
      asmText += fmt::format("\t.balign 16\n\t.globl {0}\n\t.type {0}, %object\n{0}:\n", s);
      asmText += fmt::format("\t.incbin {}\n\t.size {}, {}\n",
                             literal(fs::absolute(quelle).string()), s, groesse);
      tabelle += fmt::format("extern \"C\" const unsigned char {}[];\n", s);
      return s;
    };
    // The hash in the text makes the .S differ whenever a file's bytes do, so no cache of
    // assembler output can hand back an object with old bytes.
    asmText += fmt::format("\t.ident {}\n", literal(pfad + " " + etagVon(inhalt)));
    std::string daten = symbol("d", wurzel / pfad, inhalt.size());
    GzipStand gz = gzipBauen(pfad, inhalt);
    std::string gzSymbol = "nullptr";
    if (!gz.daten.empty()) {
      fs::path gzPfad = aus / "gz" / fmt::format("{}.gz", i);
      if (!schreiben(gzPfad, gz.daten)) return fehler(gzPfad.string() + ": nicht schreibbar");
      gzSymbol = symbol("z", gzPfad, gz.daten.size());
    }
    eintraege += fmt::format("    {{{}, {}, {}, {}, {}, {}, {}, {}}},\n", literal(pfad), daten,
                             inhalt.size(), gzSymbol, gz.daten.size(), literal(etagVon(inhalt)),
                             literal(gz.etag), literal(gz.typ));
    ++i;
  }
  asmText += "\t.section .note.GNU-stack,\"\",%progbits\n";

  tabelle += "\nnamespace talvor::webui::eingebettet {\n\n";
  if (dateien.empty()) eintraege = "    {},\n";
  tabelle +=
      "namespace {\n\nconst Datei kDateien[] = {\n" + eintraege + "};\n\n}  // namespace\n\n";
  tabelle += fmt::format("const Tabelle k{} = {{kDateien, {}, {}}};\n", gross, dateien.size(),
                         literal(SignaturFS(baum)));
  tabelle += "\n}  // namespace talvor::webui::eingebettet\n";

  if (!schreiben(aus / (name + ".S"), asmText) ||
      !schreiben(aus / (name + "_tabelle.cpp"), tabelle))
    return fehler(aus.string() + ": nicht schreibbar");
  return 0;
}
