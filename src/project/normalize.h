// Normalisation: every project that enters the server passes Normalize first. It brings the
// project to format 15: migrates data older versions stored in another form, fills defaults,
// drops values outside their sets and bounds and recomputes derived values. It never fails.
//
// Migrations are keyed on the presence of old data, not on the stored format number: each runs
// every time, finds nothing on a current project and removes what it consumed, so normalising
// twice changes nothing and adds no second note. Notes the user should see are appended to
// `WanderNotizen` (in memory only; the server moves them into the logbook).
//
// A caller with no project at all uses Default() instead. No lock is taken; the caller owns the
// project (freshly loaded, or under the central lock).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/time.h"
#include "project/file.h"

namespace talvor::project {

// Normalises the project in place; `now` fills an empty creation date and modification time.
void Normalize(File& file, std::string_view appVersion, base::Time now = base::nowSystem());
// Fills a track plan's gaps from the default plan; present values stay (an old editor version
// is raised to the default's).
void NormalizeTrackPlan(TrackPlan* plan);

// A track gauge and its scale denominator.
struct Spurweite {
  std::string_view name;
  double nenner;
};
// The gauge table: "Z" 220, "N" 160, "TT" 120, "H0" 87, "0" 45, "1" 32, "G" 22.5.
std::span<const Spurweite> Spurweiten();

// Scale denominator of the track plan model's "settings"."gauge" by the gauge table; 0 for a
// missing or unknown gauge.
double SpurNenner(const json::Value& model);

// The transport a Pravik switching controller's firmware needs ("udp" before 2.0.0, "tcp"
// from it); none for other device types or a firmware without a leading number.
std::optional<std::string> PravikTransportNachFirmware(int64_t deviceType,
                                                       std::string_view firmware);
// The transport an interface is stored with.
std::string gespeicherterTransport(const Interface& itf);
// The default maintenance interval of a new locomotive (40 hours of running).
void WartungVorbelegen(Loco& loco);
// Removes empty entries above the step count from a learned curve.
void GeisterAnkerRaeumen(TrainLearnedCurve& curve);

// Steps of Normalize, in their order of use.
void migriereLokZeiten(File& file);
void migriereItrainLaenge(File& file);
void normalizeLocos(File& file);
void normalizeTrains(File& file);
void normalizeInterfaces(File& file);
void ostrelSchaltFreigabeMigrieren(Interface& itf);
void kennlinienUmstandNachtragen(File& file);

}  // namespace talvor::project
