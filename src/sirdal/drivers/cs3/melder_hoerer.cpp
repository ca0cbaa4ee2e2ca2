/*
 * Talks to the station over a canClient to find its S88 hardware and to read the state of each
 * planned contact. The constructor subscribes a handler that puts frames into a queue, and the
 * methods here send a request and take the answers from that queue. inventur asks for the members
 * and reads the socket and each Link S88; abgleich then queries contacts according to z and folds
 * the replies into state words. Both consume the same queue, so frames taken by one wait are gone
 * for the next. melderFalter turns later reports into events, starting from such states.
 */
#include "sirdal/drivers/cs3/melder_hoerer.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "base/select.h"

namespace talvor::sirdal::drivers::cs3 {

namespace {

constexpr int kLesungenMax = 4;
// The lower limit applies as long as no reading has succeeded; one success allows attempts up to
// kLesungenMax.
constexpr int kFehlLesungenMax = 3;

// Writes the UID with its highest byte first, then the extra bytes. The buffer holds eight bytes,
// so rest may have at most four.
Rahmen mitUID(uint8_t cmd, uint32_t uid, std::initializer_list<uint8_t> rest) {
  uint8_t d[8] = {static_cast<uint8_t>(uid >> 24), static_cast<uint8_t>(uid >> 16),
                  static_cast<uint8_t>(uid >> 8), static_cast<uint8_t>(uid)};
  size_t n = 4;
  for (uint8_t b : rest) d[n++] = b;
  return BuildFrame(cmd, ByteView(d, n));
}

// Shows at most the first eight bytes, separated by blanks, to keep the error text short.
std::string hexBytes(const Bytes& d) {
  std::string out;
  for (size_t i = 0; i < d.size() && i < 8; ++i) out += base::sprintf(i ? " %02X" : "%02X", d[i]);
  return out;
}

}  // namespace

Rahmen BuildKennungAnfrage(uint32_t uid) { return mitUID(kCmdSystem, uid, {kSubKennung}); }
Rahmen BuildKonfigAnfrage(uint32_t uid, uint8_t index) { return mitUID(kCmdKonfig, uid, {index}); }
// Both numbers go out with the high byte first: identifier 1 and contact 1005 become 00 01 03 ED.
Rahmen BuildS88Abfrage(uint16_t kenner, uint16_t kontakt) {
  const uint8_t d[4] = {static_cast<uint8_t>(kenner >> 8), static_cast<uint8_t>(kenner),
                        static_cast<uint8_t>(kontakt >> 8), static_cast<uint8_t>(kontakt)};
  return BuildFrame(kCmdS88Event, ByteView(d, 4));
}

// A plain missing answer is replaced by the caller's text, which says what was being asked. Other
// errors, such as a failed send, keep their own message. A null err means the answer came but did
// not fit.
std::string grundOder(const base::Error* err, const std::string& text) {
  if (err && !err->is(kKeineKonfigAntwort)) return err->message();
  return text;
}

// Writes one contact report into the state words. The two flags are independent: a contact with
// two places may have one on the list and one outside, and then both are set.
Faltung staendeFalten(const zaehlung& z, const std::set<int>& liste, const Frame& f,
                      MelderStaende& staende) {
  Faltung g;
  if (f.Data.size() != 8) return g;
  const bool belegt = f.Data[5] != 0;
  for (const melderPlatz& p : z.orte(be16(f.Data, 0), be16(f.Data, 2))) {
    if (!liste.contains(p.modul)) {
      g.draussen = true;
      continue;
    }
    g.drin = true;
    // The first report of a module creates its word as 0, so its other channels count as free
    // until they are reported. Channel 5 sets or clears 0x0010 and leaves the remaining bits
    // alone.
    uint16_t& w = staende[p.modul];
    const uint16_t bit = static_cast<uint16_t>(1u << (p.kanal - 1));
    w = belegt ? (w | bit) : (w & ~bit);
  }
  return g;
}

melderHoerer::melderHoerer(std::shared_ptr<canClient> client, base::Clock& u)
    : c(std::move(client)), uhr(u), letzterRahmen(u.now()), lauf(u.now()) {
  // The handler runs on the client's read task: it never waits.
  kuendige_ = c->abonniere([q = rahmen, v = verloren](const Frame& f) {
    // When the queue is full the new frame is dropped and verloren records the gap, so a missed
    // report does not go unnoticed. The handler captures the queue and the flag, not this.
    if (!q.offer(f, base::Offer::dropNewest)) v->store(true);
  });
}

melderHoerer::~melderHoerer() { kuendige(); }

void melderHoerer::kuendige() {
  // kuendige_ may be empty, and calling an empty std::function would throw.
  if (kuendige_) kuendige_();
}

void melderHoerer::empfangen() {
  // Called for each frame taken from the queue, wanted or not, so letzterRahmen shows that the
  // station is alive, not that it answered a question.
  letzterRahmen = uhr.now();
  lauf.Rx(static_cast<int64_t>(kRahmenLaenge), letzterRahmen);
}

base::Result<void> melderHoerer::senden(const Rahmen& r) {
  base::Result<void> s = c->send(r);
  // Only a successful send counts as traffic.
  if (s) lauf.Tx(uhr.now());
  return s;
}

// Passes frames to fertig until it returns true. The result is true for a match, false when the
// time is up, and an error when the context ends or the queue closes. The time covers the whole
// wait and is not restarted by a frame; frames that fertig turns down are consumed.
template <class F>
base::Result<bool> melderHoerer::warte(const base::Context& ctx, base::Duration frist, F fertig) {
  base::Timer t = uhr.newTimer(frist);
  // Stops the timer on every way out of the loop, including the error returns.
  struct Stopp {
    base::Timer& t;
    ~Stopp() { t.stop(); }
  } stopp{t};
  for (;;) {
    std::optional<base::Result<bool>> aus;
    base::select(base::recvCase(ctx.done(), [&] { aus = base::fail(kontextFehler(ctx)); }),
                 base::recvCase(t.c(), [&] { aus = false; }),
                 base::recvCase(rahmen, [&](std::optional<Frame> f) {
                   if (!f) {
                     aus = base::fail(base::canceled());
                     return;
                   }
                   empfangen();
                   if (fertig(*f)) aus = true;
                 }));
    if (aus) return *aus;
  }
}

base::Result<std::vector<Member>> melderHoerer::mitglieder(const base::Context& ctx) {
  // The number of answers is not known beforehand, so the predicate below never returns true and
  // the full window is waited out. Running into the time limit is therefore the normal end here,
  // not a failure.
  if (base::Result<void> s = senden(BuildPing()); !s) return base::fail(s.error());
  std::vector<Member> out;
  base::Result<bool> w = warte(ctx, kMitgliederFenster, [&](const Frame& f) {
    if (f.Cmd != kCmdPing || !f.Response || f.Data.size() != 8) return false;
    std::optional<Member> m = ParseMember(f);
    // A member that answers more than once is kept once, with its first answer.
    if (m && std::none_of(out.begin(), out.end(), [&](const Member& x) { return x.UID == m->UID; }))
      out.push_back(*m);
    return false;
  });
  if (!w) return base::fail(w.error());
  if (out.empty()) return base::fail(std::string(kKeineMitgliederText), &kKeineMitglieder);
  return out;
}

// Distinguishes three outcomes: an error if sending or waiting broke off, false in the pair if
// nobody answered in time, and true with the identifier. Callers must check the flag before using
// the number, which is 0 after a timeout.
base::Result<std::pair<uint16_t, bool>> melderHoerer::kennungLesen(const base::Context& ctx,
                                                                   uint32_t uid) {
  if (base::Result<void> s = senden(BuildKennungAnfrage(uid)); !s) return base::fail(s.error());
  uint16_t kenner = 0;
  base::Result<bool> w = warte(ctx, kAntwortFrist, [&](const Frame& f) {
    // The answer carries the UID in bytes 0–3, the subcommand in byte 4 and the identifier in
    // bytes 5–6. Comparing the UID keeps the answer of another device out.
    if (f.Cmd != kCmdSystem || !f.Response || f.Data.size() != 7 || f.Data[4] != kSubKennung ||
        be32(f.Data, 0) != uid)
      return false;
    kenner = be16(f.Data, 5);
    return true;
  });
  if (!w) return base::fail(w.error());
  return std::pair{kenner, *w};
}

base::Result<uint16_t> melderHoerer::kennung(const base::Context& ctx, uint32_t uid) {
  base::Result<std::pair<uint16_t, bool>> k = kennungLesen(ctx, uid);
  if (!k) return base::fail(k.error());
  if (!k->second) return base::fail(base::sprintf("Link S88 %08X nennt seine Kennung nicht", uid));
  // Module numbers are built as identifier · 1000, and melderModul refuses 0, so a device without
  // an identifier could not be addressed.
  if (k->first == 0)
    return base::fail(
        base::sprintf("Link S88 %08X meldet Kennung 0 — die CS3 hat ihm noch keine vergeben", uid));
  return k->first;
}

// Returns the joined answer without comparing its index with the one asked for; konfigKanal and
// buchseLesen do that themselves. The collector is new for each request, so half an answer does
// not carry over into the next.
base::Result<KonfigAntwort> melderHoerer::konfigStrom(const base::Context& ctx, uint32_t uid,
                                                      uint8_t index) {
  if (base::Result<void> s = senden(BuildKonfigAnfrage(uid, index)); !s)
    return base::fail(s.error());
  konfigSammler sammler;
  std::optional<KonfigAntwort> a;
  base::Result<bool> w = warte(ctx, kAntwortFrist, [&](const Frame& f) {
    a = sammler.nimm(f, uid);
    return a.has_value();
  });
  if (!w) return base::fail(w.error());
  // Marked with kKeineKonfigAntwort so that callers can tell silence from a broken connection and
  // name the channel or index themselves.
  if (!*w) return base::fail("keine Antwort auf die Konfigabfrage", &kKeineKonfigAntwort);
  return std::move(*a);
}

base::Result<int> melderHoerer::konfigKanal(const base::Context& ctx, uint32_t uid, int k) {
  base::Result<KonfigAntwort> a = konfigStrom(ctx, uid, static_cast<uint8_t>(k));
  if (!a) {
    if (a.error().is(kKeineKonfigAntwort))
      return base::fail(base::sprintf("Link S88 %08X nennt Konfigkanal %d nicht", uid, k));
    return base::fail(a.error());
  }
  const Bytes& d = a->daten;
  // Channel number and index both have to match the request. Form 1 has its value in byte 3, form
  // 2 in bytes 6 and 7; anything else is reported with its bytes.
  if (d.size() >= 8 && d[0] == k && a->index == k) {
    if (d[1] == 1) return static_cast<int>(d[3]);
    if (d[1] == 2) return static_cast<int>(be16(d, 6));
  }
  return base::fail(base::sprintf("Konfigkanal %d des Link S88 %08X hat eine unbekannte Form (%s)",
                                  k, uid, hexBytes(d)));
}

std::string melderHoerer::konfigLesen(const base::Context& ctx, linkS88& l) {
  // Channel 1 is Auswertung, channels 2 to 4 are the lengths of buses 1 to 3, hence the index k -
  // 2. The first failure ends the reading; values already stored do no harm, because
  // linkS88::module yields nothing once Fehler is set.
  for (int k = 1; k <= 4; ++k) {
    base::Result<int> v = konfigKanal(ctx, l.UID, k);
    if (!v) return v.error().message();
    if (k == 1)
      l.Auswertung = *v;
    else
      l.Laengen[k - 2] = *v;
  }
  return "";
}

buchse melderHoerer::buchseLesen(const base::Context& ctx, uint32_t uid) {
  // Starts as "not reliably read", so each early return below reports exactly that together with
  // its reason; only a completed pass changes stand.
  buchse b{.stand = 2, .UID = uid};
  base::Result<std::pair<uint16_t, bool>> k = kennungLesen(ctx, uid);
  if (!k || !k->second) {
    b.grund = grundOder(k ? nullptr : &k.error(),
                        "die Zentrale nennt die Kennung ihrer S88-Buchse nicht");
    return b;
  }
  b.Kenner = k->first;
  const auto nichtGenannt = [](int index) {
    return base::sprintf("die Zentrale nennt ihre Konfiguration nicht (Index %d)", index);
  };
  base::Result<KonfigAntwort> kopf = konfigStrom(ctx, uid, 0);
  if (!kopf || kopf->index != 0 || kopf->daten.size() < 8) {
    b.grund = grundOder(kopf ? nullptr : &kopf.error(), nichtGenannt(0));
    return b;
  }
  // The head gives the offset m and the number n of configuration channels. Channel i is asked for
  // under index m + i but names itself i: with m = 4 and n = 2 the indices are 5 and 6, and the
  // answers must start with 1 and 2.
  const int m = kopf->daten[0], n = kopf->daten[1];
  for (int i = 1; i <= n; ++i) {
    const int index = m + i;
    // The index is sent as a single byte; a larger one would wrap and ask for a different channel.
    if (index > 255) break;
    base::Result<KonfigAntwort> a = konfigStrom(ctx, uid, static_cast<uint8_t>(index));
    if (!a || a->index != index || a->daten.size() < 8 || a->daten[0] != i) {
      b.grund = grundOder(a ? nullptr : &a.error(), nichtGenannt(index));
      return b;
    }
    if (std::optional<int> laenge = laengeS88(a->daten, i)) {
      b.stand = 1;
      b.Laenge = *laenge;
      return b;
    }
  }
  // All channels answered and none was an S88 length, so this station has no socket. That is a
  // result, not a failure.
  b.stand = 0;
  return b;
}

// Accepts a reading only when a second one agrees in state, identifier and length, which includes
// the finding that there is no socket. A failure in between does no harm: success, failure, same
// success returns at the third attempt.
buchse melderHoerer::buchseSicher(const base::Context& ctx, uint32_t uid) {
  std::vector<buchse> erfolge;
  std::optional<buchse> fehlschlag;
  int lesungen = 0;
  while (!ctx.err()) {
    if (lesungen >= kLesungenMax || (erfolge.empty() && lesungen >= kFehlLesungenMax)) break;
    ++lesungen;
    buchse b = buchseLesen(ctx, uid);
    if (b.stand == 2) {
      fehlschlag = std::move(b);
      continue;
    }
    // Compared with all earlier successes, not just the last, so A, B, A is accepted as A.
    for (const buchse& e : erfolge)
      if (e.stand == b.stand && e.Kenner == b.Kenner && e.Laenge == b.Laenge) return b;
    erfolge.push_back(std::move(b));
  }
  buchse aus = fehlschlag.value_or(buchse{.stand = 2, .UID = uid});
  // Disagreement outranks a failed attempt as the reason, since it says more about why the socket
  // is not trusted.
  if (erfolge.size() >= 2) aus.grund = "zwei Lesungen am GFP stimmen nicht überein";
  if (ctx.err() && aus.grund.empty()) aus.grund = kontextFehler(ctx).message();
  return aus;
}

base::Result<inventur> melderHoerer::inventur(const base::Context& ctx) {
  base::Result<std::vector<Member>> m = mitglieder(ctx);
  if (!m) return base::fail(m.error());
  // The qualifier is needed because inside this class the plain name means the member function.
  cs3::inventur inv;
  bool gfp = false;
  for (const Member& x : *m) {
    // Only the first GFP that answers is read, as the inventory has room for one socket.
    if (x.DeviceType == kTypGFP && !gfp) {
      gfp = true;
      inv.b = buchseSicher(ctx, x.UID);
    } else if (x.DeviceType == kTypLinkS88) {
      linkS88 l{.UID = x.UID, .SW = base::sprintf("%d.%d", x.SWMajor, x.SWMinor)};
      if (base::Result<uint16_t> k = kennung(ctx, x.UID); !k) {
        // A link that cannot be read stays in the list with its error, so the others are still
        // inventoried and inventarListe can show it as a placeholder.
        l.Fehler = k.error().message();
      } else {
        l.Kenner = *k;
        l.Fehler = konfigLesen(ctx, l);
      }
      inv.links.push_back(std::move(l));
    }
  }
  // A context that ends midway shows up above only as error texts in the records. Without this
  // check an aborted inventory would be returned as a finished one.
  if (ctx.err()) return base::fail(kontextFehler(ctx));
  // Has to wait until the links are read, because it compares their identifiers with the socket's.
  inv.b = kennungEindeutig(inv.b, inv.links);
  return inv;
}

// Queries the contacts of the given modules one per tick and returns when none is open. It fails
// as a whole if one stays silent, so a returned state word is not half guessed. Refused modules
// are listed in abgesagt instead of causing an error.
base::Result<abgleichErgebnis> melderHoerer::abgleich(const base::Context& ctx,
                                                      const std::vector<int>& module) {
  // Cleared before the first query, so a loss during this run is visible afterwards.
  verloren->store(false);
  const std::set<int> liste(module.begin(), module.end());
  // folge keeps the order of asking, offen what still lacks an answer, gefragt what has been sent,
  // and dient which modules share a contact.
  std::vector<melderStelle> folge;
  std::set<melderStelle> offen, gefragt;
  std::map<melderStelle, std::vector<int>> dient;
  std::set<int> abgesagt;
  for (int m : module)
    for (int k = 1; k <= 16; ++k) {
      std::optional<melderStelle> s = z.stelle(m, k);
      if (!s) continue;
      // Modules 1 and 5001 of a station with identifier 5 name the same contacts. Each contact is
      // asked once, while dient remembers both modules for the case of a refusal.
      if (offen.insert(*s).second) folge.push_back(*s);
      std::vector<int>& d = dient[*s];
      if (std::find(d.begin(), d.end(), m) == d.end()) d.push_back(m);
    }
  abgleichErgebnis out;
  std::optional<int> aufbau;
  size_t naechste = 0;
  base::Ticker takt = uhr.newTicker(kAbfrageTakt);
  base::Timer stumm;
  bool stummGestartet = false;
  struct Stopp {
    base::Ticker& t;
    base::Timer& s;
    ~Stopp() {
      t.stop();
      s.stop();
    }
  } stopp{takt, stumm};
  const auto eineAbfrage = [&]() -> base::Result<void> {
    while (naechste < folge.size() && !offen.contains(folge[naechste])) ++naechste;
    // Contacts that a refusal has closed before their turn were skipped above, so no query is
    // spent on them.
    if (naechste < folge.size()) {
      const melderStelle s = folge[naechste++];
      if (base::Result<void> r = senden(BuildS88Abfrage(s.kenner, s.kontakt)); !r)
        return base::fail(base::errorf("CS3-Melder: Abfrage nicht gesendet: %w", r.error()));
      if (!aufbau) aufbau = c->aufbau();
      gefragt.insert(s);
    }
    // The time limit for silence starts with the last query, so a long list does not eat into it.
    // The flag keeps later ticks, which still arrive here, from restarting it.
    if (naechste >= folge.size() && !stummGestartet) {
      stummGestartet = true;
      stumm = uhr.newTimer(kStummFrist);
    }
    return {};
  };
  // Gives up a module entirely: its sixteen contacts are no longer waited for, including those not
  // yet asked. The insert makes a second refusal of the same module a no-op.
  const auto sageAb = [&](int m) {
    if (!abgesagt.insert(m).second) return;
    for (int k = 1; k <= 16; ++k)
      if (std::optional<melderStelle> s = z.stelle(m, k)) offen.erase(*s);
  };
  if (!offen.empty())
    if (base::Result<void> r = eineAbfrage(); !r) return base::fail(r.error());
  while (!offen.empty()) {
    std::optional<base::Error> fehler;
    base::select(base::recvCase(ctx.done(), [&] { fehler = kontextFehler(ctx); }),
                 base::recvCase(stumm.c(),
                                [&] {
                                  // Going through folge rather than offen names the first silent
                                  // contact in the order of asking.
                                  for (const melderStelle& s : folge)
                                    if (offen.contains(s)) {
                                      fehler = z.stummFehler(s.kenner, s.kontakt);
                                      break;
                                    }
                                }),
                 base::recvCase(takt.c(),
                                [&] {
                                  if (base::Result<void> r = eineAbfrage(); !r) fehler = r.error();
                                }),
                 base::recvCase(rahmen, [&](std::optional<Frame> f) {
                   if (!f) {
                     fehler = base::canceled();
                     return;
                   }
                   empfangen();
                   if (f->Cmd != kCmdS88Event) return;
                   // This short form is taken as a refusal of the contact. It counts only for a
                   // contact that was asked and is still open, and then drops each module the
                   // contact serves.
                   if (f->Response && f->Data.size() == 5 && f->Data[4] == 0x80) {
                     const melderStelle s{be16(f->Data, 0), be16(f->Data, 2)};
                     if (gefragt.contains(s) && offen.contains(s))
                       for (int m : dient[s]) sageAb(m);
                     return;
                   }
                   if (f->Data.size() != 8) return;
                   const melderStelle s{be16(f->Data, 0), be16(f->Data, 2)};
                   // States are folded from any report, asked for or not, so a change that arrives
                   // during the run is included.
                   const Faltung g = staendeFalten(z, liste, *f, out.staende);
                   // A report that came before the query does not close the contact; it is still
                   // asked and has to answer.
                   if (g.drin && gefragt.contains(s)) offen.erase(s);
                   // Reports for places outside the list are handed on in order of arrival, so the
                   // caller can process them later.
                   if (g.draussen) out.rest.push_back(*f);
                 }));
    if (fehler) return base::fail(*fehler);
  }
  out.aufbau = aufbau.value_or(c->aufbau());
  out.abgesagt.assign(abgesagt.begin(), abgesagt.end());
  // A module may have delivered some contacts before it was refused; its partial word must not
  // pass as a read state.
  for (int m : out.abgesagt) out.staende.erase(m);
  return out;
}

// lesenSet_ is filled from lesen_, because the parameter has already been moved from. This
// requires lesen_ to be declared before lesenSet_.
melderFalter::melderFalter(std::string quelle, std::vector<int> lesen, MelderStaende staende)
    : quelle_(std::move(quelle)),
      lesen_(std::move(lesen)),
      lesenSet_(lesen_.begin(), lesen_.end()),
      staende_(std::move(staende)) {}

// Appends an event for each place the contact has, so one report under two names can give two
// events. Frames of another command or length are ignored.
void melderFalter::falte(const Frame& f, const zaehlung& z, base::Time um,
                         std::vector<driver::FeedbackEvent>& aus) {
  if (f.Cmd != kCmdS88Event || f.Data.size() != 8) return;
  const bool belegt = f.Data[5] != 0;
  for (const melderPlatz& p : z.orte(be16(f.Data, 0), be16(f.Data, 2))) {
    const uint16_t bit = static_cast<uint16_t>(1u << (p.kanal - 1));
    const bool lesen = lesenSet_.contains(p.modul);
    // Modules outside the read list keep their words separately, so staende_ stays limited to
    // modules that were read.
    uint16_t& w = lesen ? staende_[p.modul] : aussen_[p.modul];
    const bool war = (w & bit) != 0;
    if (lesen) {
      // These modules have a known starting state, so a repeated report says nothing new.
      if (war == belegt) continue;
    } else if (!gemeldet_.insert({p.modul, p.kanal}).second && war == belegt) {
      // Outside the list there is no starting state: the first report of a channel is passed on
      // even if it says free, which equals the initial 0. After that only changes count. Free,
      // free, occupied gives two events.
      continue;
    }
    w = belegt ? (w | bit) : (w & ~bit);
    aus.push_back(driver::FeedbackEvent{.SourceID = quelle_,
                                        .ModuleID = std::to_string(p.modul),
                                        .Channel = p.kanal,
                                        .Occupied = belegt,
                                        .At = um});
  }
}

}  // namespace talvor::sirdal::drivers::cs3
