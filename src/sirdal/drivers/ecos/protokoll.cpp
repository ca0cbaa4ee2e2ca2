#include "sirdal/drivers/ecos/protokoll.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"

namespace talvor::sirdal::drivers::ecos {

namespace {

std::string_view ohneEndeKlammer(std::string_view s) {
  if (!s.empty() && s.back() == '>') s.remove_suffix(1);
  return s;
}

std::string gross(std::string_view s) {
  std::string g(s);
  std::transform(g.begin(), g.end(), g.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return g;
}

}  // namespace

std::optional<std::string_view> Zeile::Wert(std::string_view name) const {
  for (const Option& o : Optionen)
    if (o.Name == name) return std::string_view(o.Wert);
  return std::nullopt;
}

std::string BuildCmd(std::string_view verb, int64_t objektID,
                     const std::vector<std::string>& args) {
  if (args.empty()) return base::sprintf("%s(%d)\r\n", verb, objektID);
  return base::sprintf("%s(%d, %s)\r\n", verb, objektID, base::join(args, ", "));
}

base::Result<void> befehlPruefen(std::string_view verb, const std::vector<std::string>& args) {
  auto bricht = [](std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
  };
  if (bricht(verb))
    return base::fail(base::Error(base::sprintf("ECoS-Befehl %q enthält einen Zeilenumbruch", verb),
                                  ErrBefehlUngueltig));
  for (const std::string& a : args)
    if (bricht(a))
      return base::fail(
          base::Error(base::sprintf("Argument %q von %s enthält einen Zeilenumbruch", a, verb),
                      ErrBefehlUngueltig));
  return {};
}

base::Result<KlammerWert> wertBisKlammer(std::string_view text) {
  bool inQuotes = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"')
      inQuotes = !inQuotes;
    else if (text[i] == ']' && !inQuotes)
      return KlammerWert{text.substr(0, i), text.substr(i + 1)};
  }
  return base::fail("schließende Klammer fehlt");
}

base::Result<GeleseneZeile> ParseZeile(std::string_view roh) {
  const std::string_view zeile = base::trimSpace(roh);
  const size_t blank = zeile.find(' ');
  std::optional<int64_t> id = base::parseDecimal(zeile.substr(0, blank));
  if (!id) return base::fail(base::errorf("Datenzeile ohne Objekt-ID: %q", zeile));
  GeleseneZeile z{.ObjektID = *id};
  std::string_view rest =
      blank == std::string_view::npos ? std::string_view{} : base::trimSpace(zeile.substr(blank));
  while (!rest.empty()) {
    const size_t auf = rest.find('[');
    if (auf == std::string_view::npos) {
      z.Optionen.push_back(Option{std::string(base::trimSpace(rest)), ""});
      break;
    }
    const std::string name(base::trimSpace(rest.substr(0, auf)));
    base::Result<KlammerWert> k = wertBisKlammer(rest.substr(auf + 1));
    if (!k) return base::fail(base::errorf("Option %q in %q: %w", name, zeile, k.error()));
    std::string_view wert = k->wert;
    if (wert.size() >= 2 && wert.front() == '"' && wert.back() == '"')
      wert = wert.substr(1, wert.size() - 2);
    z.Optionen.push_back(Option{name, std::string(wert)});
    rest = base::trimSpace(k->rest);
  }
  return z;
}

base::Result<std::optional<Block>> BlockLeser::Zeile(std::string_view zeile) {
  if (!zeile.empty() && zeile.back() == '\r') zeile.remove_suffix(1);
  if (zeile.size() >= 7 && zeile.starts_with("<REPLY ")) {
    Block b;
    b.Echo = std::string(ohneEndeKlammer(zeile.substr(7)));
    const size_t auf = b.Echo.find('(');
    if (auf != std::string::npos && auf > 0) {
      b.Verb = b.Echo.substr(0, auf);
      std::string_view arg = std::string_view(b.Echo).substr(auf + 1);
      arg = arg.substr(0, arg.find_first_of(",)"));
      b.ObjektID = base::parseDecimal(base::trimSpace(arg)).value_or(0);
    }
    block_ = std::move(b);
    return std::nullopt;
  }
  if (zeile.size() >= 7 && zeile.starts_with("<EVENT ")) {
    std::optional<int64_t> id =
        base::parseDecimal(base::trimSpace(ohneEndeKlammer(zeile.substr(7))));
    if (!id) return base::fail(base::errorf("EVENT ohne Objekt-ID: %q", zeile));
    block_ = Block{.Event = true, .ObjektID = *id};
    return std::nullopt;
  }
  if (zeile.size() >= 5 && zeile.starts_with("<END ")) {
    if (!block_) return std::nullopt;
    std::string_view rest = ohneEndeKlammer(zeile.substr(5));
    std::string_view code = rest;
    std::string text;
    if (const size_t blank = rest.find(' '); blank != std::string_view::npos) {
      code = rest.substr(0, blank);
      std::string_view t = base::trimSpace(rest.substr(blank + 1));
      if (t.starts_with('(')) t.remove_prefix(1);
      if (t.ends_with(')')) t.remove_suffix(1);
      text = std::string(t);
    }
    std::optional<int64_t> n = base::parseDecimal(base::trimSpace(code));
    if (!n) return base::fail(base::errorf("END ohne Code: %q", zeile));
    Block fertig = std::move(*block_);
    block_.reset();
    fertig.EndCode = *n;
    fertig.EndText = std::move(text);
    return fertig;
  }
  if (zeile.empty() || !block_) return std::nullopt;
  base::Result<GeleseneZeile> z = ParseZeile(zeile);
  if (!z) return base::fail(z.error());
  block_->Zeilen.push_back(ecos::Zeile{z->ObjektID, std::move(z->Optionen)});
  return std::nullopt;
}

std::vector<std::string_view> kommaTeile(std::string_view wert) {
  std::vector<std::string_view> teile;
  for (size_t a = 0;;) {
    const size_t k = wert.find(',', a);
    teile.push_back(wert.substr(a, k == std::string_view::npos ? std::string_view::npos : k - a));
    if (k == std::string_view::npos) return teile;
    a = k + 1;
  }
}

std::optional<Info> ParseInfo(const Block& b) {
  if (!b.OK()) return std::nullopt;
  Info info;
  for (const Zeile& z : b.Zeilen) {
    if (z.ObjektID != kObjZentrale) continue;
    if (z.Optionen.size() == 1 && z.Optionen[0].Wert.empty() && !z.Optionen[0].Name.empty())
      info.Geraet = z.Optionen[0].Name;
    if (auto v = z.Wert("ProtocolVersion")) info.Protokoll = std::string(*v);
    if (auto v = z.Wert("ApplicationVersion")) info.Firmware = std::string(*v);
    if (auto v = z.Wert("HardwareVersion")) info.Hardware = std::string(*v);
  }
  if (info.Geraet.empty() && info.Firmware.empty()) return std::nullopt;
  return info;
}

bool IstECoS(const Info& info) { return gross(info.Geraet).starts_with("ECOS"); }

std::optional<bool> ParseStatus(const Block& b) {
  if (!b.OK()) return std::nullopt;
  for (const Zeile& z : b.Zeilen) {
    if (z.ObjektID != kObjZentrale) continue;
    std::optional<std::string_view> v = z.Wert("status");
    if (!v) continue;
    const std::string s = gross(base::trimSpace(*v));
    if (s == "GO") return true;
    if (s == "STOP" || s == "SHUTDOWN") return false;
  }
  return std::nullopt;
}

Deutung ZeileDeuten(std::string_view roh) {
  while (!roh.empty() && (roh.back() == '\r' || roh.back() == '\n')) roh.remove_suffix(1);
  if (roh.size() >= 2 && roh.front() == '<' && roh.back() == '>')
    roh = roh.substr(1, roh.size() - 2);
  constexpr size_t kKurz = 48;
  if (base::runeCount(roh) <= kKurz) return Deutung{std::string(roh), ""};
  size_t bytes = 0;
  for (size_t n = 0; n < kKurz; ++n) bytes += base::decodeRune(roh.substr(bytes)).size;
  return Deutung{std::string(roh.substr(0, bytes)) + "…", std::string(roh)};
}

}  // namespace talvor::sirdal::drivers::ecos
