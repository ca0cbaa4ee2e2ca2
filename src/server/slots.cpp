// The slots of the server's parts as the constructor's wiring leaves them.
#include "server/ablauf/ablauf.h"
#include "server/analog/analog.h"
#include "server/decoder/decoder.h"
#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/betrieb/halt.h"
#include "server/bus/bus.h"
#include "server/diagnose/diagnose.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/modus.h"
#include "server/fahrstrasse/fenster_server.h"
#include "server/fahrzeugimport/fahrzeugimport.h"
#include "server/follower/follower.h"
#include "server/gleisplan/plan.h"
#include "server/kurven/kurven.h"
#include "server/licht/licht.h"
#include "server/log_ring.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/melder/melder.h"
#include "server/modellzeit/modellzeit.h"
#include "server/netz/zugang.h"
#include "server/planpruefung/pruefung.h"
#include "server/lokdb/lokdb.h"
#include "server/lokdb/sync.h"
#include "server/portal/portal.h"
#include "server/pravik/pravik.h"
#include "server/projekt/api.h"
#include "server/projekt/lauf.h"
#include "server/server.h"
#include "server/signale/signale.h"
#include "server/sirdal/betrieb.h"
#include "server/staende/api.h"
#include "server/staende/arbeiter.h"
#include "server/treiber/hardware.h"
#include "server/treiber/suche.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"
#include "server/zubehoer/zubehoer.h"
#include "server/zugriff/zugriff.h"
#include "server/zustand/oberflaeche.h"
#include "server/zustand/stroeme.h"
#include "server/zustand/zustand.h"

namespace talvor::server {

// Builds the list of named memory areas by hand, has base::slotStaende match the server's own
// entries against it, and then appends the states of the window's neighbours from a second,
// short-lived collector. Every part pointer is dereferenced without a check, so the constructor
// must have created all the parts before this is called. The caller must not hold mu, because it
// is taken further down.
std::vector<base::SlotStand> Server::slotStaende() {
  using base::slotBereich;
  // A part and the neighbour record reached through it get separate lines, so a state can be named
  // after the record and not just after the part: the follower alone has lines for itself, its
  // nachbarn, the regeln inside them, takt, aufstellen and buchung. For the bus, the plan check,
  // the accessories and the lights only the neighbour record is listed. Nothing fills this list by
  // itself, so a new part or record needs its own line.
  std::vector<base::SlotBereich> b = {
      slotBereich("Zugriff", *zugriff_),
      slotBereich("SirdalBetrieb", *sirdal_),
      slotBereich("NetzZugang", *netzZugang_),
      slotBereich("Zustand", *zustand_),
      slotBereich("Stroeme", *stroeme_),
      slotBereich("StreamQuellen", stroeme_->quellen),
      slotBereich("MuxFeeds", stroeme_->feeds),
      slotBereich("Oberflaeche", *oberflaeche_),
      slotBereich("ProjektLauf", *projektLauf_),
      slotBereich("StaendeArbeiter", *staende_),
      slotBereich("StaendeNachbarn", staende_->nachbarn),
      slotBereich("StaendeApi", *staendeApi_),
      slotBereich("ProjektApi", *projektApi_),
      slotBereich("AnlegenNachbarn", projektApi_->anlegenNachbarn),
      slotBereich("Portal", *portal_),
      slotBereich("Gleisplan", *gleisplan_),
      slotBereich("TreiberLaufzeit", *treiber_),
      slotBereich("Hardware", *hardware_),
      slotBereich("HardwareNachbarn", hardware_->nachbarn),
      slotBereich("GeraeteWachtNachbarn", hardware_->wachtNachbarn),
      slotBereich("SucheNachbarn", hardware_->suche().nachbarn),
      slotBereich("Logbuch", *logbuch_),
      slotBereich("Diagnose", *diagnose_),
      slotBereich("DiagnoseNachbarn", diagnose_->nachbarn),
      slotBereich("Pravik", *pravik_),
      slotBereich("PravikNachbarn", pravik_->nachbarn),
      slotBereich("Follower", *follower_),
      slotBereich("FollowerNachbarn", follower_->nachbarn),
      slotBereich("regelSlots", follower_->nachbarn.regeln),
      slotBereich("tickNachbarn", follower_->takt),
      slotBereich("aufstellNachbarn", follower_->aufstellen),
      slotBereich("buchungNachbarn", follower_->buchung),
      slotBereich("Weichen", *weichen_),
      slotBereich("WeichenNachbarn", weichen_->nachbarn),
      slotBereich("Melder", *melder_),
      slotBereich("MelderNachbarn", melder_->nachbarn),
      slotBereich("Lok", *lok_),
      slotBereich("LokNachbarn", lok_->nachbarn),
      slotBereich("Kurven", *kurven_),
      slotBereich("Bahnhoefe", *bahnhoefe_),
      slotBereich("Fahrauftraege", *fahrauftraege_),
      slotBereich("auftragNachbarn", fahrauftraege_->nachbarn),
      slotBereich("fahrSenderNachbarn", fahrauftraege_->sender.n),
      slotBereich("Fahrmodi", *fahrmodi_),
      slotBereich("modusNachbarn", fahrmodi_->nachbarn),
      slotBereich("Ablauf", *ablauf_),
      slotBereich("AblaufBildNachbarn", ablauf_->bild),
      slotBereich("UebersetzenNachbarn", ablauf_->pruefungen),
      slotBereich("WerkNachbarn", ablauf_->werk),
      slotBereich("AblaufHostNachbarn", ablauf_->nachbarn),
      slotBereich("Automatik", *automatik_),
      slotBereich("autoBetriebNachbarn", automatik_->betrieb().nachbarn),
      slotBereich("Signale", *signale_),
      slotBereich("Betriebshalt", *betriebshalt_),
      slotBereich("BusNachbarn", bus_->nachbarn),
      slotBereich("signalNachbarn", signale_->nachbarn),
      slotBereich("Analog", *analog_),
      slotBereich("AnalogNachbarn", analog_->nachbarn),
      slotBereich("PruefNachbarn", planpruefung_->nachbarn),
      slotBereich("Decoder", *decoder_),
      slotBereich("Fahrzeugimport", *fahrzeugimport_),
      slotBereich("LokDb", *lokdb_),
      slotBereich("ZubehoerNachbarn", zubehoer_->nachbarn),
      slotBereich("LichtNachbarn", licht_->nachbarn),
      slotBereich("LokSync", lokdb_->sync()),
  };
  // The base:: qualifier is needed: inside this method the plain name would find the member
  // function itself. This pass runs before mu is taken.
  std::vector<base::SlotStand> aus = base::slotStaende(eintraege(), b);
  // The window's neighbours are made from the shared state on every use, as here.
  base::SlotSammler fenster;
  // Taken after the collector is declared, so on return n goes first, then the lock is released,
  // and the collector is destroyed last.
  base::MutexLock lock(mu);
  // No call hands n to the collector. What ties them together is the order: the collector exists
  // first, the record is made while it is open, and beenden() closes it before its entries are
  // read.
  const fensterNachbarn n = fensterNachbarnVon(*this);
  fenster.beenden();
  // The area passed here is that of the local n, so this match has to happen while n is alive. The
  // result is a temporary owned by the loop, which is why its elements may be moved out. They land
  // behind the states of the parts.
  for (base::SlotStand& st :
       base::slotStaende(fenster.eintraege(), {slotBereich("fensterNachbarn", n)}))
    aus.push_back(std::move(st));
  return aus;
}

}  // namespace talvor::server
