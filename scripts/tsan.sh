#!/usr/bin/env bash
# Builds the concurrency, network and HTTP transport tests, the simulation driver's and the
# server's streams (on a thread and held by a loop, the topics' own ones too), feed, engine,
# simulated-world, automatic-operation, calibration-run and curve, switching-run,
# outside-switching, consist, train and station endpoint, plan, shadow-station and
# departure-arrow tests with ThreadSanitizer in build/tsan and runs them; exits non-zero on a
# failing test or a reported race.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build="$root/build/tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DTALVOR_TSAN=ON -DTALVOR_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target conc_test http_test net_test sim_test server_test \
  automatik_server_test eichfahrt_server_test railcom_server_test pravik_server_test ostrel_test \
  messfahrt_server_test
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan-unterdrueckt.txt"
cd "$build"
# The thread and descriptor limit tests stay out: the sanitizer's own threads count against
# the limits they set.
ctest --output-on-failure -j "$jobs" --timeout 600 -R '^(Conc|Server\.|Weg/StreamTest|ThemaStrom|Body/SlowReaders|Poller|PeerWatch|Socket|MemNetwork|Pipe|LokStrom\.|FeedsTest|SimWelt|SimTreiber|TaktTest|EngineTest|EinfahrtStrom|Betrieb\.|Dispatch(NordStop)?\.|AutomatikSim\.|BahnsteigSim|ZielWahlSim|KlassenHaltSim|HaltWurfServer|Wende|LetzteWahl|Platz\.|HaltHttp\.|Wachen_\.|WachenSim(OhneStrom)?\.|RailComWachtTest\.|TaktMessung\.|Heim(Sim)?\.|ZentralenHalt\.|StellLaufFD|RueckfallFD|Grundstellung\.|BeimVerbinden\.|WeichenFremd\.|Endlagen\.|FremdSim|EichfahrtTest\.|EichLaenge\.|Kurven(Paket|Bearbeiten|OhneEngine|Nachricht)\.|Traktion(Befund|Sim|AbfahrtSim|Stopp)?\.|Sbh[A-Za-z]*\.|Pfeil[A-Za-z]*\.|ZugHttp\.|Vorruecken[A-Za-z]*\.|PlanSim\.|BahnhofStart[A-Za-z]*\.|BahnhofHttp\.|PvWacheGeraet\.|PvOpstream\.|KnotenWeiche\.|RcPlatzTest\.|RcDraht\.|FzgSim\.|ZielbahnhofSim\.|BusHttp\.|KanalTest\.|BusAbruf\.|StromImFahren\.|BusStromUhr(MitBus)?\.|AnalogSim\.|AnalogFahrt\.|FakeAnalog\.|PvInspektor\.|PvAbleitungLauf\.|PvKnotenBearbeiten\.|PvModul\.|PvLED\.|PvEinstellungen\.|PvRaumlicht\.|PvWeicheAnlegen\.|PvWacheSim\.|PvTor\.|Faelle/PvAnwenden\.|Nachziehen\.|ProtokollAus\.|OstrelKonfigHttp\.|VorrangSim\.|AblaufSim(Saege|ZweiZentralen)\.|BusTrocken\.|MessfahrtTest\.|MessfahrtSim\.|EinmessTore\.|SimWeltwechsel\.|SimBoosterHttp\.|SimBoosterTakt\.|AnalogHttp\.|RoamMessfahrtSim\.|SuchwunschSim\.|AnalogLaufzeit\.|AnalogLaufzeitHttp\.|AnalogUnterbrechung\.|MitmessenSim\.|AnalogZugSim\.|MessfahrtOhneVmaxSim\.|VorrangLerntSim\.)'
