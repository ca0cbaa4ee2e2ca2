/*
 * Gives the driver records their JSON names, keeps the tally of a running stream and holds a few
 * small classifiers. During a stream Rx, Tx and Ereignis add to one shared record, ende_;
 * Abschluss then copies it and adds the end time, the way it ended and the reason.
 * StreamWegVomLesefehler turns a read error into a way that Abschluss can take.
 */
#include "sirdal/driver/records.h"

#include "base/json_record.h"
#include "base/net/errors.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "sirdal/driver/device.h"

namespace talvor::sirdal::driver {

// Occupied carries no kOmitEmpty, so a report of a free channel still says false outright. The
// optional measurements vanish when empty, and a reader must take a missing key as empty.
TALVOR_JSON_FIELDS(FeedbackEvent, TALVOR_FIELD(SourceID, "sourceId"),
                   TALVOR_FIELD(ModuleID, "moduleId"), TALVOR_FIELD(Channel, "channel"),
                   TALVOR_FIELD(Occupied, "occupied"),
                   TALVOR_FIELD(Short, "short", json::kOmitEmpty),
                   TALVOR_FIELD(CurrentMA, "currentMA", json::kOmitEmpty),
                   TALVOR_FIELD(CurrentRaw, "currentRaw", json::kOmitEmpty),
                   TALVOR_FIELD(TrackQuality, "trackQuality", json::kOmitEmpty),
                   TALVOR_FIELD(RailCom, "railCom", json::kOmitEmpty),
                   TALVOR_FIELD(RailComDirs, "railComDirs", json::kOmitEmpty),
                   TALVOR_FIELD(Triggered, "triggered", json::kOmitEmpty),
                   TALVOR_FIELD(Shorts, "shorts", json::kOmitEmpty),
                   TALVOR_FIELD(Ghosts, "ghosts", json::kOmitEmpty),
                   TALVOR_FIELD(DccPower, "dccPower", json::kOmitEmpty),
                   TALVOR_FIELD(RailComFound, "railComFound", json::kOmitEmpty),
                   TALVOR_FIELD(ProgMode, "progMode", json::kOmitEmpty),
                   TALVOR_FIELD(BusMv, "busMv", json::kOmitEmpty), TALVOR_FIELD(At, "at"));

TALVOR_JSON_FIELDS(BusModule, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Address, "address"),
                   TALVOR_FIELD(Bus, "bus"), TALVOR_FIELD(Name, "name"), TALVOR_FIELD(Kind, "kind"),
                   TALVOR_FIELD(Channels, "channels"),
                   TALVOR_FIELD(Options, "options", json::kOmitEmpty));

TALVOR_JSON_FIELDS(ModelClockState, TALVOR_FIELD(SekundeDesTages, "sekundeDesTages"),
                   TALVOR_FIELD(Faktor, "faktor"),
                   TALVOR_FIELD(FaktorGemerkt, "faktorGemerkt", json::kOmitEmpty),
                   TALVOR_FIELD(AufloesungSek, "aufloesungSek"),
                   TALVOR_FIELD(FaktorMin, "faktorMin"), TALVOR_FIELD(FaktorMax, "faktorMax"),
                   TALVOR_FIELD(Stellbar, "stellbar"),
                   TALVOR_FIELD(Wochentag, "wochentag", json::kOmitEmpty));

TALVOR_JSON_FIELDS(FirmwareProgress, TALVOR_FIELD(Percent, "percent"), TALVOR_FIELD(Phase, "phase"),
                   TALVOR_FIELD(Status, "status"));

// The key is "railcom" in lower case here but "railCom" in FeedbackEvent; the two are not
// interchangeable.
TALVOR_JSON_FIELDS(ChannelThresholds, TALVOR_FIELD(Detection, "detection"),
                   TALVOR_FIELD(Short, "short"), TALVOR_FIELD(RailCom, "railcom"));

TALVOR_JSON_FIELDS(MfxCVCell, TALVOR_FIELD(CV, "cv"), TALVOR_FIELD(Index, "index"),
                   TALVOR_FIELD(Value, "value"));

TALVOR_JSON_FIELDS(PravikCommand, TALVOR_FIELD(Nr, "nr"), TALVOR_FIELD(Aspects, "aspects"),
                   TALVOR_FIELD(Outputs, "outputs"), TALVOR_FIELD(Category, "category"),
                   TALVOR_FIELD(Name, "name"), TALVOR_FIELD(Colors, "colors"));

// The node's own output is "output", while the outputs of its command are "cmdOutputs";
// PravikCommand calls its own "outputs". The delay is sent both as delayMs and as delayRaw.
TALVOR_JSON_FIELDS(PravikNode, TALVOR_FIELD(Address, "address"), TALVOR_FIELD(Output, "output"),
                   TALVOR_FIELD(Bus, "bus"), TALVOR_FIELD(Command, "command"),
                   TALVOR_FIELD(DelayMs, "delayMs"), TALVOR_FIELD(DelayRaw, "delayRaw"),
                   TALVOR_FIELD(State, "state"), TALVOR_FIELD(Name, "name", json::kOmitEmpty),
                   TALVOR_FIELD(Aspects, "aspects", json::kOmitEmpty),
                   TALVOR_FIELD(Category, "category", json::kOmitEmpty),
                   TALVOR_FIELD(Colors, "colors", json::kOmitEmpty),
                   TALVOR_FIELD(CmdOutputs, "cmdOutputs", json::kOmitEmpty),
                   TALVOR_FIELD(FreeName, "freeName", json::kOmitEmpty));

TALVOR_JSON_FIELDS(PravikBusInfo, TALVOR_FIELD(Nr, "nr"), TALVOR_FIELD(Fast, "fast"),
                   TALVOR_FIELD(MaxLen, "maxLen"));

// Each call counts as one packet whatever its size: calls with 10 and 4 bytes add 2 to RxPakete
// and 14 to RxBytes. No lock is taken here, so the caller must keep overlapping calls apart.
void StreamLauf::Rx(int64_t bytes, base::Time jetzt) {
  ende_.RxPakete++;
  ende_.RxBytes += bytes;
  ende_.LetztesRx = jetzt;
}

// Sent data is counted in packets only; there is no byte count as in Rx.
void StreamLauf::Tx(base::Time jetzt) {
  ende_.TxPakete++;
  ende_.LetztesTx = jetzt;
}

void StreamLauf::Ereignis() { ende_.Ereignisse++; }

StreamEnde StreamLauf::Abschluss(std::string_view weg, const base::Error* err,
                                 base::Time jetzt) const {
  // Works on a copy, so the running tally stays as it was. LetztesRx is kept beside Ende: a last
  // packet at 12:00:05 and an end at 12:00:35 show 30 s of silence.
  StreamEnde e = ende_;
  e.Ende = jetzt;
  e.Weg = weg.empty() ? std::string(kWegUnbekannt) : std::string(weg);
  // Without an error Grund stays as it was in the tally.
  if (err) e.Grund = err->message();
  return e;
}

std::string StreamWegVomLesefehler(const base::Error* err) {
  // The null test must stay first, since the later lines dereference err. A missing error counts
  // as a normal end of the stream.
  if (!err || net::isEOF(*err) || net::isUnexpectedEOF(*err)) return std::string(kWegEOF);
  if (net::isClosed(*err)) return std::string(kWegLokal);
  // Matches the whole message, so the same words behind a prefix count as a read error. Whoever
  // rewords that message must change this line too.
  if (err->message() == "Verbindung geschlossen") return std::string(kWegEOF);
  return std::string(kWegLesefehler);
}

std::string_view String(LocoInfoAntwortArt art) {
  switch (art) {
    case LocoInfoAntwortArt::ACK:
      return "ACK";
    case LocoInfoAntwortArt::BUSY:
      return "BUSY";
    case LocoInfoAntwortArt::NACK:
      return "NACK";
    case LocoInfoAntwortArt::Stille:
      return "Stille";
    // Catches values outside the enumeration, such as a cast number. It also means that a newly
    // added enumerator shows up as "?" until it gets its own case.
    default:
      return "?";
  }
}

bool IstAnalog(std::string_view protocol) {
  // Ignores case and surrounding blanks but wants the whole word: " Analog " matches, "analog2"
  // and an empty text do not.
  return base::equalFold(base::trimSpace(protocol), "analog");
}

}  // namespace talvor::sirdal::driver
