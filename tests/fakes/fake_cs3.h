// A fake Central Station: listens for TCP connections on any net::Network and speaks the CAN
// frames over TCP (13-byte blocks) from its own station model, and serves its web side (the
// locomotive list, the locomotive JSON interface and icons) on a port of its own. Written
// from the wire side; it shares no code with the driver.
//
// Its choices, where the station is left open:
//   - Members (UID, version, device type): a Ping (command 0x18 without response bit) is
//     answered by every member with a member frame (command 0x18, response bit, DLC 8: UID,
//     major, minor, type), the first `pingVerzug` after the Ping, each further one
//     `mitgliedAbstand` after the one before. Without members nothing answers a Ping.
//   - Track power: System Stop (0x00) and Go (0x01) (DLC 5) set the power and go back with the
//     response bit to every connection; halt() and ueberlast() send Halt (0x02) and Overload
//     (0x0A) of its own to every connection.
//   - mfx decoders: sid → cells (CV, index) → value. ReadConfig (0x07) for a known sid is
//     answered with one frame per stored index of that CV (response, DLC 7: loc ID, index, CV,
//     value), `leseTakt` apart; WriteConfig (0x08) stores the value and answers (response,
//     DLC 8: loc ID, index, CV, value, result) with 0xC0, or the scripted result; a scripted
//     "none", or a CV made mute, answers nothing; a stuck cell keeps its own value. Unknown
//     decoders answer nothing.
//   - Scripts: stille (answers nothing at all), verzoegern (every answer held back), schliessen
//     (ends every connection), ablehnen (closes each new connection at once), sende (own raw
//     frames to every connection), fremderDecoder (mfx answers carry another sid's loc ID).
//   - The GFP (gfp): answers the identifier query (System 0x0C, DLC 5) with its identifier
//     (DLC 7), a configuration query (0x1D, DLC 5: UID, index) with the stream of 8-byte data
//     packets (response, the packet number as hash) and the end frame (DLC 6: UID, index,
//     count): index 0 the device description (M measurement and N configuration channels),
//     index 1..M the measurement channel descriptions, index M + i configuration channel i
//     (channel 1 a list, channel 2 the numeric "Länge S88Bus"); a measurement request
//     (System 0x0B) with the raw value (DLC 8). Scripted readings (gfpLesungen) change
//     identifier and length with each identifier query; an empty one answers nothing.
//   - Link S88 members (link, type 0x0040, SW 1.2): the identifier query (none when the
//     identifier is unset, or 0) and configuration channels 1..4 at their own index, in list
//     form (byte 1 = 1, choice in byte 3) or numeric (byte 1 = 2, value in bytes 6–7).
//   - Configuration scripts: the end frame before the data, an extra packet, a missing one.
//   - S88 contacts under identifiers (kontakte): a poll (0x11, DLC 4) is answered with the
//     state frame (response, DLC 8: identifier, contact, old, new, 2 bytes time), a contact it
//     lacks with the refusal (response, DLC 5, 0x80), an identifier made mute not at all;
//     kontakt() changes a contact and sends the state frame to every connection.
//   - Every received frame is recorded with the time it came.
//   - Web side (starteWeb, HTTP/1.1, one request per connection): "/config/lokomotive.cs2"
//     (text/plain; 404 while no list is set), "/app/api/locos" (application/json, or 404, or an
//     HTML page),
//     "/icons/<name>.png" (the stored bytes as image/png, or with a scripted type; 404 for an
//     unknown name); every other path 404. Scripts: a list of n bytes, and a body that stalls
//     after its first bytes until the client goes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/mutex.h"
#include "base/net/addr.h"
#include "base/net/conn.h"
#include "base/net/network.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"

namespace talvor::fakes {

struct FakeCs3Mitglied {
  uint32_t uid = 0;
  int major = 0;
  int minor = 0;
  uint16_t typ = 0;
};

struct FakeCs3Messkanal {
  uint8_t kanal = 0;
  int null = 0;
  int rohEnde = 4000;
  std::string start = "0";
  std::string ende = "1";
  std::string einheit = "A";
  std::string name = "MAIN";
};

struct FakeCs3Lesung {
  uint16_t kenner = 0;
  int laenge = 0;
};

struct FakeCs3Rahmen {
  base::Time um{};
  std::string roh;  // 13 bytes
};

class FakeCs3 {
 public:
  static constexpr uint16_t kTypStation = 0xFFFF;
  static constexpr uint16_t kTypGFP = 0x0050;
  static constexpr uint16_t kTypLinkS88 = 0x0040;

  static base::Result<std::unique_ptr<FakeCs3>> starte(net::Network& netz,
                                                       const std::string& adresse);
  ~FakeCs3();
  FakeCs3(const FakeCs3&) = delete;
  FakeCs3& operator=(const FakeCs3&) = delete;

  net::Addr adresse() const { return adresse_; }
  std::string host() const { return adresse_.toString(); }

  void mitglieder(std::vector<FakeCs3Mitglied> m) TALVOR_EXCLUDES(mu_);
  void pingVerzug(base::Duration erster, base::Duration abstand) TALVOR_EXCLUDES(mu_);
  bool strom() TALVOR_EXCLUDES(mu_);
  void halt() TALVOR_EXCLUDES(mu_);
  void ueberlast() TALVOR_EXCLUDES(mu_);

  void zelle(int64_t sid, int cv, int index, int wert) TALVOR_EXCLUDES(mu_);
  std::optional<int> zellWert(int64_t sid, int cv, int index) TALVOR_EXCLUDES(mu_);
  void leseTakt(base::Duration d) TALVOR_EXCLUDES(mu_);
  // The result byte of write answers; none: no answer.
  void schreibErgebnis(std::optional<uint8_t> r) TALVOR_EXCLUDES(mu_);
  void fremderDecoder(std::optional<int64_t> sid) TALVOR_EXCLUDES(mu_);
  // Writes to this CV get no answer.
  void schreibStumm(int cv) TALVOR_EXCLUDES(mu_);
  // A write to this cell is answered as done, but the cell then holds `wert`.
  void zelleKlemmt(int cv, int index, int wert) TALVOR_EXCLUDES(mu_);

  void stille(bool an) TALVOR_EXCLUDES(mu_);
  void verzoegern(base::Duration d) TALVOR_EXCLUDES(mu_);
  void ablehnen(bool an) TALVOR_EXCLUDES(mu_);
  void schliessen() TALVOR_EXCLUDES(mu_);
  // Raw bytes as they are to every connection.
  void sende(const std::string& roh) TALVOR_EXCLUDES(mu_);

  // The GFP's UID, identifier and socket length (negative: no S88 length channel).
  void gfp(uint32_t uid, std::optional<uint16_t> kenner, int laenge) TALVOR_EXCLUDES(mu_);
  void messkanal(FakeCs3Messkanal k) TALVOR_EXCLUDES(mu_);
  void rohwert(uint8_t kanal, int wert) TALVOR_EXCLUDES(mu_);
  // One reading per identifier query to the GFP, the last one staying; none: no answer.
  void gfpLesungen(std::vector<std::optional<FakeCs3Lesung>> l) TALVOR_EXCLUDES(mu_);
  // A Link S88 member with its identifier and configuration channels 1..4.
  void link(uint32_t uid, std::optional<uint16_t> kenner, std::array<int, 4> kanaele,
            bool listenForm = false) TALVOR_EXCLUDES(mu_);
  // "", "ende_zuerst", "extra" or "fehlt".
  void konfigSkript(std::string art) TALVOR_EXCLUDES(mu_);
  // Contacts von..bis exist under the identifier, free.
  void kontakte(uint16_t kenner, int von, int bis) TALVOR_EXCLUDES(mu_);
  void kontaktStumm(uint16_t kenner, bool an) TALVOR_EXCLUDES(mu_);
  void kontaktWeg(uint16_t kenner, int kontakt) TALVOR_EXCLUDES(mu_);
  // Sets a contact and reports it to every connection.
  void kontakt(uint16_t kenner, int kontakt, bool belegt) TALVOR_EXCLUDES(mu_);
  // Sets a contact without a report.
  void kontaktStand(uint16_t kenner, int kontakt, bool belegt) TALVOR_EXCLUDES(mu_);
  void stop(uint32_t uid) TALVOR_EXCLUDES(mu_);
  void go() TALVOR_EXCLUDES(mu_);

  std::vector<FakeCs3Rahmen> rahmen() TALVOR_EXCLUDES(mu_);
  size_t verbindungen() TALVOR_EXCLUDES(mu_);
  size_t angenommen() TALVOR_EXCLUDES(mu_);
  // Each received frame as it comes (for the station program's log).
  base::Chan<std::string> mitschrift() const { return mitschrift_; }

  // The web side on its own address ("127.0.0.1:0" picks a port); "ip:port" of it.
  base::Result<std::string> starteWeb(net::Network& netz, const std::string& adresse);
  void lokliste(std::string text) TALVOR_EXCLUDES(mu_);
  // "json", "404" or "html".
  void lokAPI(std::string art, std::string json = "") TALVOR_EXCLUDES(mu_);
  void icon(std::string name, std::string bytes, std::string typ = "image/png")
      TALVOR_EXCLUDES(mu_);
  // The next list answers with n bytes of "x" lines.
  void langeListe(size_t n) TALVOR_EXCLUDES(mu_);
  // Answers send their header and a first piece, then nothing until the client goes.
  void stocken(bool an) TALVOR_EXCLUDES(mu_);
  // The paths the web side was asked for.
  std::vector<std::string> webPfade() TALVOR_EXCLUDES(mu_);
  // Each web answer waits this long before it is sent.
  void webVerzug(base::Duration d) TALVOR_EXCLUDES(mu_);
  // The most web requests that were open at the same time.
  size_t webHoechstOffen() TALVOR_EXCLUDES(mu_);

 private:
  struct ausgang {
    base::Duration verzug{};
    std::string roh;
  };
  struct verbindung {
    int nr = 0;
    net::ConnPtr conn;
    base::Chan<ausgang> raus = base::Chan<ausgang>::make(4096);
  };
  FakeCs3(net::Network& netz, net::ListenerPtr l);
  void annehmen();
  void lesen(std::shared_ptr<verbindung> v);
  void schreiben(std::shared_ptr<verbindung> v);
  void antworten(verbindung& v, const std::string& roh) TALVOR_REQUIRES(mu_);
  void anAlleLocked(const std::string& roh) TALVOR_REQUIRES(mu_);
  void konfigAntworten(verbindung& v, uint32_t uid, uint8_t index) TALVOR_REQUIRES(mu_);
  std::optional<std::string> konfigDaten(uint32_t uid, uint8_t index) TALVOR_REQUIRES(mu_);
  void webAnnehmen(net::ListenerPtr l);
  void webBedienen(net::ConnPtr c);

  net::Network& netz_;
  net::ListenerPtr listener_;
  net::ListenerPtr web_;
  net::Addr adresse_;
  base::TaskGroup aufgaben_;
  base::Chan<std::string> mitschrift_ = base::Chan<std::string>::make(4096);

  base::Mutex mu_{"fake.cs3.mu", 5200};
  std::map<int, std::shared_ptr<verbindung>> verbindungen_ TALVOR_GUARDED_BY(mu_);
  int naechste_ TALVOR_GUARDED_BY(mu_) = 0;
  size_t angenommen_ TALVOR_GUARDED_BY(mu_) = 0;
  std::vector<FakeCs3Mitglied> mitglieder_ TALVOR_GUARDED_BY(mu_);
  base::Duration pingErster_ TALVOR_GUARDED_BY(mu_){};
  base::Duration pingAbstand_ TALVOR_GUARDED_BY(mu_){};
  bool strom_ TALVOR_GUARDED_BY(mu_) = false;
  std::map<int64_t, std::map<std::pair<int, int>, int>> decoder_ TALVOR_GUARDED_BY(mu_);
  std::map<std::pair<int, int>, int> klemmt_ TALVOR_GUARDED_BY(mu_);
  base::Duration leseTakt_ TALVOR_GUARDED_BY(mu_) = std::chrono::milliseconds(50);
  std::optional<uint8_t> schreibErgebnis_ TALVOR_GUARDED_BY(mu_) = 0xC0;
  std::optional<int64_t> fremd_ TALVOR_GUARDED_BY(mu_);
  std::optional<int> stumm_ TALVOR_GUARDED_BY(mu_);
  bool stille_ TALVOR_GUARDED_BY(mu_) = false;
  base::Duration verzug_ TALVOR_GUARDED_BY(mu_){};
  bool ablehnen_ TALVOR_GUARDED_BY(mu_) = false;
  struct linkModell {
    std::optional<uint16_t> kenner;
    std::array<int, 4> kanaele{};
    bool liste = false;
  };
  std::optional<uint32_t> gfpUID_ TALVOR_GUARDED_BY(mu_);
  std::optional<uint16_t> gfpKenner_ TALVOR_GUARDED_BY(mu_);
  int gfpLaenge_ TALVOR_GUARDED_BY(mu_) = -1;
  std::vector<FakeCs3Messkanal> mess_ TALVOR_GUARDED_BY(mu_);
  std::map<uint8_t, int> roh_ TALVOR_GUARDED_BY(mu_);
  std::vector<std::optional<FakeCs3Lesung>> lesungen_ TALVOR_GUARDED_BY(mu_);
  size_t lesung_ TALVOR_GUARDED_BY(mu_) = 0;
  std::map<uint32_t, linkModell> links_ TALVOR_GUARDED_BY(mu_);
  std::string konfigSkript_ TALVOR_GUARDED_BY(mu_);
  std::map<std::pair<uint16_t, int>, bool> kontakte_ TALVOR_GUARDED_BY(mu_);
  std::set<uint16_t> stumm_kenner_ TALVOR_GUARDED_BY(mu_);
  std::vector<FakeCs3Rahmen> rahmen_ TALVOR_GUARDED_BY(mu_);
  std::string liste_ TALVOR_GUARDED_BY(mu_);
  std::string apiArt_ TALVOR_GUARDED_BY(mu_) = "404";
  std::string api_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, std::pair<std::string, std::string>> icons_ TALVOR_GUARDED_BY(mu_);
  size_t langeListe_ TALVOR_GUARDED_BY(mu_) = 0;
  bool stocken_ TALVOR_GUARDED_BY(mu_) = false;
  std::vector<std::string> webPfade_ TALVOR_GUARDED_BY(mu_);
  base::Duration webVerzug_ TALVOR_GUARDED_BY(mu_){};
  size_t webOffen_ TALVOR_GUARDED_BY(mu_) = 0;
  size_t webHoechstOffen_ TALVOR_GUARDED_BY(mu_) = 0;
};

}  // namespace talvor::fakes
