/*
 * Finds the address conflicts of one mfx accessory device and builds the bridge and tile views for
 * the accessory page. mfxBereichKonflikte passes what its sources occupy to a shared reporting
 * function that filters by range and drops repeats, so the loops only work out addresses; lights
 * on light and sound addresses go to a list of their own. mfxBuehnenAus reads the 74861 bridges
 * from the plan and joins them with the driving map, and its result feeds mfxKacheln, which groups
 * the bridges under their devices. Nothing is kept between calls.
 */
#include "server/buehne/mfx_ansicht.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "follower/drehscheibe.h"
#include "server/buehne/steuerung.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace fo = talvor::follower;

TALVOR_JSON_FIELDS(mfxBereichsKonflikt, TALVOR_FIELD(Adresse, "adresse"), TALVOR_FIELD(Was, "was"),
                   TALVOR_FIELD(Satz, "satz"));
TALVOR_JSON_FIELDS(mfxBuehneAnsicht, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Geraet, "geraet"), TALVOR_FIELD(Raster, "raster"),
                   TALVOR_FIELD(Abgaenge, "abgaenge"), TALVOR_FIELD(Gleise, "gleise"),
                   TALVOR_FIELD(Fehler, "fehler", json::kOmitEmpty));
TALVOR_JSON_FIELDS(mfxKachelAnsicht, TALVOR_FIELD(Geraet, "geraet"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Buehnen, "buehnen"),
                   TALVOR_FIELD(Fehler, "fehler", json::kOmitEmpty));

namespace {

// An entry without a protocol counts as DCC, so it can still collide with a DCC device.
std::string protoOderDcc(std::string_view p) {
  std::string k = protokollKlein(p);
  return k.empty() ? "dcc" : k;
}

// A missing key and a value that is not a string both read as empty, so callers need only one
// check.
std::string textVon(const json::Value& o, std::string_view k) {
  const json::Value* v = o.find(k);
  return v && v->isString() ? v->asString() : "";
}

// The turntable with the id in the map; with several, the last.
const fo::FollowerDrehscheibe* drehscheibeMit(const std::vector<fo::FollowerDrehscheibe>& karte,
                                              const std::string& id) {
  const fo::FollowerDrehscheibe* aus = nullptr;
  for (const fo::FollowerDrehscheibe& d : karte)
    if (d.ID == id) aus = &d;
  return aus;
}

// Accepts null and any other kind of value; the result is null unless "insts" is an array. The
// pointer leads into the plan and is valid only as long as the plan is.
const json::Value::Array* planInsts(const json::Value* plan) {
  const json::Value* insts = plan && plan->isObject() ? plan->find("insts") : nullptr;
  return insts && insts->isArray() ? &insts->asArray() : nullptr;
}

}  // namespace

// A device can have more than one range start, and each is tested. With a start of 225 the
// addresses 237 to 240 qualify.
bool mfxLichtSoundAdresse(int64_t adresse, const mfxZubehoerGeraet& g) {
  for (int64_t s : mfxBereichsAnfaenge(g))
    if (s + 12 <= adresse && adresse <= s + 15) return true;
  return false;
}

// Blocks start at 1, 17, 33 and so on. For base 20 the block start is 19 / 16 * 16 + 1 = 17, so
// the text offers 17 or 33; base 17 gives no remark. A base of zero or less gives none either, as
// it lies in no block.
std::string mfxBasisHinweis(int64_t b, int64_t n) {
  if (b <= 0 || (b - 1) % 16 == 0) return "";
  const int64_t s = (b - 1) / 16 * 16 + 1;
  return base::sprintf(
      "Basis %d liegt nicht am Anfang eines Sechzehnerblocks (%d oder %d). Märklin-Keyboard und "
      "Central Station zählen in Blöcken zu 16 — gesendet wird trotzdem genau auf %d bis %d.",
      b, s, s + 16, b, mfxBereichBis(b, n));
}

std::string mfxKonfliktText(const std::string& itfName,
                            const std::vector<mfxBereichsKonflikt>& konflikte,
                            const mfxZubehoerGeraet& g) {
  const int64_t f = g.Basis.Gewuenscht;
  const int64_t l = mfxBereichBis(f, g.Anzahl);
  // The list must not be empty. mfxBereichKonflikte sorts by address, so the first entry is the
  // lowest taken address; the others only appear as a count.
  const mfxBereichsKonflikt& k = konflikte.front();
  if (konflikte.size() == 1)
    return base::sprintf("Der Bereich %d bis %d an %s ist nicht frei — Adresse %d: %s.", f, l,
                         itfName, k.Adresse, k.Was);
  return base::sprintf("Der Bereich %d bis %d an %s ist nicht frei — Adresse %d: %s, dazu %d weitere.",
                       f, l, itfName, k.Adresse, k.Was, static_cast<int64_t>(konflikte.size() - 1));
}

mfxKonflikte mfxBereichKonflikte(const mfxZubehoerGeraet& g, const mfxKonfliktQuellen& q) {
  mfxKonflikte aus;
  const std::string p = protokollKlein(g.Protokoll.Gewuenscht);
  // Inclusive first and last address for each range start of the device.
  std::vector<std::pair<int64_t, int64_t>> bereiche;
  for (int64_t s : mfxBereichsAnfaenge(g)) bereiche.emplace_back(s, mfxBereichBis(s, g.Anzahl));
  const auto imBereich = [&](int64_t a) {
    return std::any_of(bereiche.begin(), bereiche.end(),
                       [&](const auto& b) { return b.first <= a && a <= b.second; });
  };
  // Address and user together form the key: a signal that switches one address for several aspects
  // is reported once, while two different users of the same address both appear.
  std::set<std::pair<int64_t, std::string>> gesehen;
  const mfxMelden melden = [&](int64_t a, const std::string& w) {
    // Out-of-range addresses are dropped here, so the sources below may report everything they
    // occupy without checking the range themselves.
    if (!imBereich(a) || !gesehen.emplace(a, w).second) return;
    aus.konflikte.push_back({a, w, base::sprintf("Adresse %d: %s", a, w)});
  };
  const mfxPasst passt = [&](const std::string& itf, const std::string& proto) {
    return itf == g.Itf && protoOderDcc(proto) == p;
  };

  if (q.weichen)
    for (const zubehoerArtikel& a : *q.weichen) {
      // A turnout without an interface counts as being on this station too, whereas passt demands
      // an equal interface.
      if (a.Proto != p || !(a.Itf.empty() || a.Itf == g.Itf)) continue;
      const std::string w = base::sprintf("die Weiche „%s“", a.Name);
      melden(a.Addr, w);
      // The second address counts only when it is above zero.
      if (a.Addr2 > 0) melden(a.Addr2, w);
    }
  if (q.signale)
    for (const fo::FollowerSignal& s : *q.signale) {
      std::string name(base::trimSpace(s.Name));
      if (name.empty()) name = s.ID;
      const std::string w = base::sprintf("das Signal „%s“", name);
      // Checks one signal part by its own interface and protocol. It runs for the signal itself
      // and again for Vor, which may sit on another station and is then skipped on its own.
      const auto teil = [&](const std::string& itf, const std::string& proto,
                            const std::optional<int64_t>& addr, const auto& basic) {
        if (!passt(itf, proto)) return;
        if (addr) melden(*addr, w);
        for (const auto& [aspekt, pulse] : basic)
          for (const fo::FollowerSignalPuls& pu : pulse) melden(pu.Addr, w);
      };
      teil(s.Itf, s.Proto, s.Addr, s.Basic);
      if (s.Vor) teil(s.Vor->Itf, s.Vor->Proto, s.Vor->Addr, s.Vor->Basic);
    }
  if (q.bue) q.bue(passt, melden);
  if (q.lichter)
    for (const zubehoerLichtAusgang& l : *q.lichter) {
      if (!passt(l.InterfaceID, l.Proto)) continue;
      std::string name(base::trimSpace(l.Name));
      if (name.empty()) name = l.ObjektName;
      const std::string w = base::sprintf("das Licht „%s“ (%s)", name, l.ObjektName);
      // A light on start + 12 to start + 15 does not block the range, so it goes to mitbenutzt and
      // bypasses melden. A light elsewhere is an ordinary conflict if it lies in the range.
      if (mfxLichtSoundAdresse(l.Adresse, g))
        aus.mitbenutzt.push_back(
            {l.Adresse, w,
             base::sprintf("Adresse %d: %s schaltet auf Licht und Sound des Geräts mit — erlaubt, "
                           "die Bühne bewegt sich davon nicht.",
                           l.Adresse, w)});
      else
        melden(l.Adresse, w);
    }
  if (q.decoder)
    for (const zubehoerDecoderAnsicht& d : *q.decoder) {
      const zubehoerDecoderZuordnung& z = d.Zuordnung;
      if (!passt(z.Itf, z.Proto)) continue;
      const zubehoerDecoderTyp* typ = zubehoerDecoderTypVon(z.Typ);
      const std::string w = base::sprintf("der Zubehördecoder %s (Gruppe %d)",
                                          typ ? typ->Name : z.Typ, z.Adresse);
      if (!d.Belegung.empty()) {
        for (const zubehoerBelegung& b : d.Belegung) melden(b.Adresse, w);
      } else {
        // Without a listed assignment the addresses follow from the group: group 3 starts at 4 * 3
        // - 3 = 9 and, with four addresses, covers 9 to 12. Four is also the count for an unknown
        // type or one that states none.
        const int64_t c = typ && typ->Adressen >= 1 ? typ->Adressen : 4;
        const int64_t erste = 4 * z.Adresse - 3;
        for (int64_t a = erste; a < erste + c; ++a) melden(a, w);
      }
    }
  if (q.geraete)
    for (const mfxZubehoerGeraet& o : *q.geraete) {
      // The device itself is skipped by its id; otherwise a stored device would conflict with its
      // own entry when it is saved again.
      if (o.ID == g.ID || o.Itf != g.Itf || protoOderDcc(o.Protokoll.Gewuenscht) != p) continue;
      const std::string w = base::sprintf("der mfx-Artikel „%s“", o.Name);
      for (int64_t s : mfxBereichsAnfaenge(o))
        for (int64_t a = s; a <= mfxBereichBis(s, o.Anzahl); ++a) melden(a, w);
    }
  // Bridge templates other than the 74861.
  if (const json::Value::Array* insts = planInsts(q.plan))
    for (const json::Value& inst : *insts) {
      const steuerungGelesen st = buehneSteuerungAus(inst);
      if (!st.gesteuert || st.s.Decoder == kVorlageM74861 || !passt(st.s.Itf, st.s.Proto)) continue;
      const json::Value* k = inst.find("id");
      const std::string id = k ? planKennung(*k).value_or("") : "";
      const fo::FollowerDrehscheibe* d =
          q.drehscheiben ? drehscheibeMit(*q.drehscheiben, id) : nullptr;
      // The number of positions comes from the driving map; when the map does not know the bridge
      // or has no usable value, 48 is assumed.
      const int64_t e = d && d->Raster >= 1 ? d->Raster : 48;
      std::string name(base::trimSpace(textVon(inst, "name")));
      if (name.empty()) name = "Drehscheibe " + id;
      const std::string w = base::sprintf("die Bühne „%s“ (Vorlage %s)", name, st.s.Decoder);
      const int64_t j = st.s.Adresse;
      // The template decides how many addresses follow the base. With base 100 and 48 positions,
      // m7686 covers 100 to 115, paare 100 to 123, einzeln 100 to 147 and fleischmann, which
      // starts one later, 101 to 148. Any other template counts with its base address alone.
      int64_t von = j, bis = j;
      if (st.s.Decoder == "m7686") bis = j + 15;
      else if (st.s.Decoder == "paare") bis = j + (e - 1) / 2;
      else if (st.s.Decoder == "einzeln") bis = j + e - 1;
      else if (st.s.Decoder == "fleischmann") von = j + 1, bis = j + e;
      for (int64_t a = von; a <= bis; ++a) melden(a, w);
    }
  // The stable sort keeps the order of the sources among entries with the same address.
  std::stable_sort(aus.konflikte.begin(), aus.konflikte.end(),
                   [](const auto& a, const auto& b) { return a.Adresse < b.Adresse; });
  return aus;
}

std::vector<mfxBuehneAnsicht> mfxBuehnenAus(const json::Value& plan,
                                            const std::vector<fo::FollowerDrehscheibe>& karte,
                                            const mfxAufloesen& aufloesen) {
  std::vector<mfxBuehneAnsicht> aus;
  const json::Value::Array* insts = planInsts(&plan);
  if (!insts) return aus;
  for (const json::Value& inst : *insts) {
    if (!inst.isObject() || textVon(inst, "type") != "turntable") continue;
    const steuerungGelesen st = buehneSteuerungAus(inst);
    // Only the template name decides here; a bridge whose settings have an error still gets a
    // view, with the error text on it.
    if (st.s.Decoder != kVorlageM74861) continue;
    mfxBuehneAnsicht b;
    const json::Value* k = inst.find("id");
    b.ID = k ? planKennung(*k).value_or("") : "";
    b.Name = std::string(base::trimSpace(textVon(inst, "name")));
    b.Geraet = st.s.Geraet;
    // The resolver's error comes first; the map checks below fill Fehler only while it is empty,
    // so the page shows one cause.
    b.Fehler = aufloesen(b.Geraet);
    const fo::FollowerDrehscheibe* d = drehscheibeMit(karte, b.ID);
    if (!d) {
      if (b.Fehler.empty()) b.Fehler = std::string(kKarteKenntBuehneNicht);
    } else {
      b.Abgaenge = buehneMitGleis(*d);
      b.Raster = d->Raster;
      if (b.Name.empty()) b.Name = fo::drehscheibeLabel(d);
      // The track numbering below holds only for 30 positions, so with any other count Gleise
      // stays empty.
      if (d->Raster != 30) {
        if (b.Fehler.empty())
          b.Fehler = base::sprintf(
              "die Märklin 74861 hat 30 Rastungen zu 12° — im Gleisbild hat diese Scheibe %d",
              d->Raster);
      } else {
        // A decoder track covers two opposite positions, g - 1 and g + 14. Exits at position 5 or
        // at position 20 both yield track 6, which is listed once.
        const std::set<int64_t> mitGleis(b.Abgaenge.begin(), b.Abgaenge.end());
        for (int64_t g = 1; g <= 15; ++g)
          if (mitGleis.contains(g - 1) || mitGleis.contains(g + 14)) b.Gleise.push_back(g);
      }
    }
    if (b.Name.empty()) b.Name = "Drehscheibe";
    aus.push_back(std::move(b));
  }
  return aus;
}

std::vector<mfxKachelAnsicht> mfxKacheln(const std::vector<mfxZubehoerGeraet>& geraete,
                                         const std::vector<mfxBuehneAnsicht>& buehnen,
                                         const mfxAufloesen& aufloesen) {
  std::vector<mfxKachelAnsicht> kacheln;
  // Runs parallel to kacheln: entry i is the key of tile i, so both lists must always grow
  // together.
  std::vector<std::string> schluessel;
  for (const mfxZubehoerGeraet& g : geraete) {
    if (g.Profil != kVorlageM74861) continue;
    kacheln.push_back({.Geraet = g.ID, .Name = g.Name, .Fehler = aufloesen(g.ID)});
    schluessel.push_back(g.ID);
  }
  for (const mfxBuehneAnsicht& b : buehnen) {
    // A bridge without a device gets its own tile: its key can equal no device id.
    const std::string key =
        base::trimSpace(b.Geraet).empty() ? std::string(1, '\0') + b.ID : b.Geraet;
    auto it = std::find(schluessel.begin(), schluessel.end(), key);
    // The index is taken before push_back, which may invalidate the iterator. For a key not found
    // it equals the old size and thus points at the tile appended next.
    size_t i = static_cast<size_t>(it - schluessel.begin());
    if (it == schluessel.end()) {
      // Bridges that name the same unlisted device share this tile; its name and error come from
      // the first of them.
      kacheln.push_back({.Geraet = b.Geraet, .Name = b.Name, .Fehler = b.Fehler});
      schluessel.push_back(key);
    }
    kacheln[i].Buehnen.push_back(b);
  }
  // Must run after the bridges are attached, since a device with an error stays visible as long as
  // a bridge uses it.
  std::erase_if(kacheln, [](const mfxKachelAnsicht& k) { return !k.Fehler.empty() && k.Buehnen.empty(); });
  return kacheln;
}

}  // namespace talvor::server
