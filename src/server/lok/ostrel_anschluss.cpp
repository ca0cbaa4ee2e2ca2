// Where the function resend and the protocol-off reports join the locomotive part's slots and
// the drive sender.
#include "server/fahren/auftrag.h"
#include "server/lok/lok.h"

namespace talvor::server {

// Fills the slots through which other parts reach the locomotive part. The lambdas hold lok by
// reference, so it must outlive both the slots and the drive sender.
void ostrelAnschliessen(Server& s) {
  Lok& lok = s.lok();
  lok.nachbarn.ostrelNachziehenBeimVerbinden = [&lok](const base::Context& ctx, base::Time seit,
                                                      const sirdal::driver::Device& dev) {
    lok.ostrelNachziehenBeimVerbinden(ctx, seit, dev);
  };
  lok.nachbarn.funktionVomBediener = [&lok](const std::string& itf, int64_t adresse, int64_t fn) {
    lok.funktionVomBediener(itf, adresse, fn);
  };
  // The station is dropped on purpose of the key: operator notes are stored by address and
  // function number alone, so a switch made through one station also counts for that address at
  // another.
  lok.nachbarn.bedienerVermerk = [&lok](const std::string&, int64_t adresse, int64_t fn) {
    return lok.bedienerVermerk(adresse, fn);
  };
  lok.nachbarn.protokollAusVorbei = [&lok](const std::string& key) { lok.protokollAusVorbei(key); };
  fahrSenderNachbarn& sender = s.fahrauftraege().sender.n;
  sender.protokollAusSteht = [&lok](const base::Error& err) { return lok.protokollAusSteht(err); };
  sender.protokollAusMelden = [&lok](const driveCmd& c, const base::Error& err) {
    lok.protokollAusMelden(c, err);
  };
}

}  // namespace talvor::server
