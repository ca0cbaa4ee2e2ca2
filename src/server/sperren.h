// Ranks of the server's locks (base::Mutex: a lower rank is taken before a higher one).
//
// The order is: the locomotive hub's reconciliation lock, the central lock, the save mutex of
// the debounced project save, the stream multiplexer's lock, a connection's lock, and last the
// leaf locks such as the log ring's. Each area adds its rank here in that order.
#pragma once

namespace talvor::server {

// The driving-map computation: one at a time, before everything it calls (central lock, the
// stream reconciliation and the locomotive hub's).
inline constexpr int kRangKarteRechnen = 90;
// The locomotive hub's reconciliation lock: takes the central lock.
inline constexpr int kRangLokAbgleich = 100;
// The LAN-access settings lock: held while "network.json" is written; takes the central lock.
inline constexpr int kRangNetzEinstellungen = 150;
// A locomotive's function lock against the function resend of an Ostrel station: held across
// one function command, before the central lock; the remembered state, the central lock and
// the hub's lock are taken inside it.
inline constexpr int kRangNachziehSperre = 176;
// A locomotive wire's lock: held across the driver call; takes the central lock inside.
inline constexpr int kRangTraktionDraht = 180;
// A command station's switching-run lock: held for a run's whole share at that station, while
// the engine is asked and turnouts are switched (which take the central lock and the books).
inline constexpr int kRangStellReihe = 186;
// The stream reconciliation: one at a time; it takes the central lock and the hubs' locks.
inline constexpr int kRangStreamAbgleich = 190;
// The automation engine: every call on it, held alone (never with the central lock).
inline constexpr int kRangAblaufWerk = 195;
// The fall-back states of used turnouts: the train-length lookup takes the central lock under it.
inline constexpr int kRangRueckfall = 197;
// The learned RailCom direction overlay's lock: before the central lock (its first load reads
// the section under it).
inline constexpr int kRangRcEich = 198;
inline constexpr int kRangZentral = 200;
// The consist command memory: map work only, may be taken under the central lock.
inline constexpr int kRangTraktion = 210;
// The switching-time book, then the end-position book inside it, then the switching display's
// waiting entries and its rebroadcast flag: each may be taken under the ones before it and the
// central lock; none takes the central lock.
inline constexpr int kRangStellBuch = 215;
inline constexpr int kRangEndlagen = 216;
inline constexpr int kRangUmlaufReihen = 217;
inline constexpr int kRangUmlaufAnstoss = 218;
// The route turnout queue's handle: a leaf.
inline constexpr int kRangSwitchJobs = 219;
// The dry-run world: taken under the central lock by the engine's map adoption; nothing of the
// server is taken under it.
inline constexpr int kRangSimWelt = 230;
// The driving-map request fields: taken under the central lock, holds nothing else.
inline constexpr int kRangKarteAnstoss = 240;
inline constexpr int kRangFollowerSave = 250;
// The follower's feed table: never under the central lock.
inline constexpr int kRangFollowerFeeds = 255;
// The feedback hub: after the central lock, before the sensor-availability mailbox.
inline constexpr int kRangMelderHub = 260;
// The sensor-availability mailbox's set-up results and stream ends: a leaf, taken under the
// feedback hub's lock.
inline constexpr int kRangMelderAufbau = 265;
inline constexpr int kRangStreamMux = 300;
inline constexpr int kRangMuxConn = 400;
// The topic streams' registry by browser session: a leaf held alone.
inline constexpr int kRangThemenStroeme = 410;
// Leaf locks held alone: the state-hash cache, the state request counters.
inline constexpr int kRangStateHash = 900;
inline constexpr int kRangStateAbrufe = 901;
// Leaf locks of the feedback part: the set-up throttle, the safety cut's lists, the
// multiplexer's subscriptions.
inline constexpr int kRangMelderDrossel = 910;
inline constexpr int kRangSicherheitsCut = 911;
// The picture library's filter cache fields and its re-fetch maps: leaves, the latter taken
// after the central lock, never before it.
inline constexpr int kRangLokbildStamm = 912;
inline constexpr int kRangLokbildNach = 913;
inline constexpr int kRangMelderMux = 912;
// The feedback stations the adopted map was computed with (taken under the central lock).
inline constexpr int kRangKarteZentralen = 913;
// The project gate and the slow-disk report.
inline constexpr int kRangProjektTor = 920;
inline constexpr int kRangSpeicherDauer = 921;
inline constexpr int kRangSprache = 950;
// The update hint store (held while "update.json" is written) and the install run's state:
// leaves held alone.
inline constexpr int kRangUpdateHinweis = 951;
inline constexpr int kRangUpdateLauf = 952;
// The table of the per-station CV tokens of the decoder routes: a leaf.
inline constexpr int kRangCVZugang = 958;
// The station-demand count: a leaf.
inline constexpr int kRangZentralenBedarf = 960;
// The device search's state (running, its end signal), held alone.
inline constexpr int kRangGeraetesuche = 961;
// Leaf locks held alone: the pulse slot sets and the accessory hub.
inline constexpr int kRangZubehoerPuls = 965;
inline constexpr int kRangZubehoerHub = 966;
// Leaf locks held alone: the locomotive hub and the remembered directions and functions.
inline constexpr int kRangLokHub = 970;
inline constexpr int kRangLokRichtung = 971;
// The bus streams' hub: a leaf held alone.
inline constexpr int kRangBusHub = 975;
// The foreign speed-step scales: a leaf held only for its maps.
inline constexpr int kRangFremdFormat = 972;
// The failure list of one consist command, filled by its parallel halt tasks: a leaf.
inline constexpr int kRangTraktionFehler = 973;
// The halt retries' book: map work only, reports run after it is released.
inline constexpr int kRangWiederholBuch = 974;
// The power-on record (power-off generations, zeroing marks): never under the central lock's
// hold, never held while it is taken.
inline constexpr int kRangEinschaltStand = 975;
// The switching runs' keys, end times, station locks and power marks: a leaf, also taken under
// the central lock.
inline constexpr int kRangStellLaeufe = 976;
// The node devices' target watch: runs, reader counts, node pictures, connect times.
inline constexpr int kRangPvWache = 977;
// The plan routes' refusal memory: a leaf, taken for one map operation, never with another lock.
inline constexpr int kRangAblaufAbsagen = 977;
// The node devices' boards and catalogue caches: a leaf held only for the table step.
inline constexpr int kRangPravikCache = 978;
// The stations' speed reports per locomotive: a leaf held only for its map.
inline constexpr int kRangFahrstufenEcho = 979;
// The operator's function notes and the function locks' table: a leaf, taken alone or under a
// function lock.
inline constexpr int kRangNachziehBediener = 980;
// The online backup's base-version note; nothing is taken while it is held.
inline constexpr int kRangSicherungNotiz = 985;
inline constexpr int kRangLogRing = 1000;
// The curve log's ring: a leaf, added to under the central lock by the learning paths.
inline constexpr int kRangKurvenLog = 1020;
// The registry of trains in a measuring run: a leaf, also taken under the central lock.
inline constexpr int kRangMessfahrt = 1025;
// The trip recorder's ring: a leaf, written under the central lock by the follower tick.
inline constexpr int kRangFahrtenschreiber = 1030;
// The stop draws: a leaf, asked under the central lock by the tick; never takes it.
inline constexpr int kRangHaltWurf = 1035;
// The drive-mode store's notes: a leaf, taken under the central lock by the "auto" event; its
// writer takes the central lock only after releasing it.
inline constexpr int kRangFahrModus = 1040;
// The watches' mutex (hang count, last dump) and a tick source's results: leaves, read by the
// diagnostics package; neither takes another lock.
inline constexpr int kRangWacht = 1045;
inline constexpr int kRangTaktStand = 1050;
// The follower hub: a leaf held only while a frame is offered to its subscribers.
inline constexpr int kRangFollowerHub = 1010;
// Leaf locks held alone: the snapshot worker and the snapshot comparison cache.
inline constexpr int kRangStaende = 1100;
inline constexpr int kRangStandVergleich = 1110;
// The connection records' store: a leaf taken alone, never while calling out.
inline constexpr int kRangVerbindungsAkten = 4900;
// Leaf locks of the frame tap: the flight recorder and the live capture. They are taken on the
// drivers' sending and receiving tasks, possibly under a driver's own lock, so they rank last.
inline constexpr int kRangFlugschreiber = 5000;
inline constexpr int kRangMitschnitt = 5001;
// The response-time watch: fed by the device protocol's request hook on any task, also under a
// driver's lock; a leaf.
inline constexpr int kRangZentraleTempo = 5002;
// The driving-curve cache's mutex ranks below every lock here (kennlinie/fahrkurve.h, 6000): it
// is taken under the central lock, the ring's and the simulated world's, and takes none.

}  // namespace talvor::server
