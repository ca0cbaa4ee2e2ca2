// The logbook's entries of driving, routes, the automatic, calibration and the speed curves on an
// English page: first the sentences as the server builds them, piece by piece, through the
// page's own lookup; then entries made by real actions against the program and the fake Z21,
// as the logbook window shows them.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Stub } from './stub.mjs';
import { artefaktPfad, browserStarten, warten } from './browser.mjs';
import { ohneStation } from './station.mjs';
import { apiJson, melderBereit, mitLauf, zugProjekt } from './betrieb-seite.mjs';

// German as the server areas glue it together (names as a user gives them) → English.
const FAELLE = [
  // The automatic's choice of target, with its reason and the warning for a target behind.
  ['fährt nach Gleis 3 — nächster Bahnsteig (Hauptbahnhof).', 'drives to Gleis 3 — next platform (Hauptbahnhof).'],
  ['fährt nach Nord 2 — Streckenblock erlaubt — 3 Blöcke voraus — ACHTUNG: das Ziel liegt HINTER dem Zug, er wendet dafür.',
   'drives to Nord 2 — line block allowed — 3 blocks ahead — NOTE: the target lies BEHIND the train, it reverses for it.'],
  ['fährt nach Süd — zurück ins Stumpfgleis in Kellerbahnhof, kehrt dort um.',
   'drives to Süd — back into the dead-end track in Kellerbahnhof, reverses there.'],
  ['fährt nach C — Fahrt zu Ende — in Schattenbahnhof.', 'drives to C — run over — into Schattenbahnhof.'],
  // A waiting sign, and a departure refused with a block's refusal after its name.
  ['wartet: Bahnhof „Nord“ steht auf Stop — Abfahrt gehalten', 'waits: Station “Nord” is set to stop — departure held'],
  ['wartet: Nordstadt ist belegt oder gebucht', 'waits: Nordstadt is occupied or booked'],
  ['kann nicht abfahren — B: ein anderer Zug steht darin; X: kein Weg', 'cannot depart — B: another train stands in it; X: no way'],
  // Refused at more exits than the longest pattern has parts.
  ['kann nicht abfahren — A: kein Weg; B: ein anderer Zug steht darin; C: kein Weg; D: in Fahrtrichtung endet das Gleis; E: ein anderer Zug steht darin; F: kein Weg',
   'cannot depart — A: no way; B: another train stands in it; C: no way; D: the track ends in the direction of travel; E: another train stands in it; F: no way'],
  // Each exit's own reason: a hand signal, a vehicle rule, a station closed to a category.
  ['kann nicht abfahren — A: S1 steht von Hand auf Halt; B: gesperrt für V 100 (Regel am Block); C: Richtung hier nicht erlaubt für V 100 (Regel am Block); D: der Bahnhof ist gesperrt (Modus „Sperre“) — für jeden Zug; E: Nord lässt die Gattung IC nicht ein (🚫 mit Zugang „Einfahrt“)',
   'cannot depart — A: S1 is set to stop by hand; B: closed to V 100 (rule of the block); C: direction not allowed here for V 100 (rule of the block); D: the station is locked (mode “Lock”) — for every train; E: Nord does not let the category IC in (🚫 with access “Entry”)'],
  ['kann nicht abfahren — Nord 2: Nord ist gesperrt (Modus „Sperre“) — für jeden Zug; S3: S3 zeigt von Hand Rangierfahrt — Zugfahrten halten davor; X: die Weiche dorthin ist belegt; Y: ⚡ nicht elektrifiziert; Z: Richtung hier nicht erlaubt (Einbahn/Gattung/⚡)',
   'cannot depart — Nord 2: Nord is locked (mode “Lock”) — for every train; S3: S3 shows shunting by hand — train runs stop before it; X: the turnout there is occupied; Y: ⚡ not electrified; Z: direction not allowed here (one-way/category/⚡)'],
  ['kann nicht abfahren — B1: Schattenbahnhof Keller ist für die Gattung IC gesperrt 🚫 — hindurch ginge es nur über ein Durchfahrtsgleis, und B1 ist keins',
   'cannot depart — B1: Fiddle yard Keller is closed to the category IC 🚫 — the only way through would be a through track, and B1 is none'],
  ['REISSLEINE: Weiche W4 meldet belegt', 'EMERGENCY CORD: Turnout W4 reports occupied'],
  // The window's guard, with why it could not prove the train's own progress.
  ['REISSLEINE: Block Süd hinter dem Fenster-Ende meldet BELEGT — Weiche W3 nicht in Buchungslage (Ist=1 Soll=0)',
   'EMERGENCY CORD: Block Süd behind the window’s end reports OCCUPIED — Turnout W3 not in its booked position (actual=1 target=0)'],
  ['REISSLEINE: Weichen-Melder 1.4 an der Fenster-Grenze meldet BELEGT — Weiche W3 ohne bekannte Ist-Lage (Soll-Pos=1) — Buchungslage nicht nachweisbar',
   'EMERGENCY CORD: Turnout sensor 1.4 at the window’s edge reports OCCUPIED — Turnout W3 without a known actual position (target position=1) — its booked position cannot be proven'],
  ['REISSLEINE: Block Süd hinter dem Fenster-Ende meldet BELEGT — Grenz-Hop C nicht gebucht (confirmedTo=0 bookedTo=0 — Hop-Index 1)',
   'EMERGENCY CORD: Block Süd behind the window’s end reports OCCUPIED — Border hop C not booked (confirmedTo=0 bookedTo=0 — hop index 1)'],
  ['REISSLEINE Lz 1: kein Halt möglich — der Zug hat keine Lok (Block Süd hinter dem Fenster-Ende meldet BELEGT — kein Follower-Zugzustand (trainSt fehlt) — Position nicht prüfbar).',
   'EMERGENCY CORD Lz 1: no stop possible — the train has no locomotive (Block Süd behind the window’s end reports OCCUPIED — no follower train state (trainSt missing) — the position cannot be checked).'],
  ['Weichen-Wache (abgeschaltet): Weichen-Melder 1.4 an der Fenster-Grenze meldet BELEGT — Kopf in Nord, aber Blocklänge unbekannt (PosCm=0 ForwardEnd=1) — Nähe-Fenster nicht prüfbar — KEIN automatischer Halt.',
   'Turnout watch (switched off): turnout sensor 1.4 at the window’s edge reports OCCUPIED — Head in Nord, but the block length is unknown (PosCm=0 ForwardEnd=1) — the proximity window cannot be checked — NO automatic stop.'],
  // A block reporting occupied that did not take the train.
  ['Süd meldet sich belegt, aber kein Weichenmelder auf der Strecke hat ausgelöst (1.4, 1.5), und Nord ist weiter belegt. Der Zug wird NICHT nach Süd vorgerückt — das sieht nach einem flatternden Belegtmelder aus.',
   'Süd reports occupied, but no turnout sensor on the way has fired (1.4, 1.5), and Nord is still occupied. The train is NOT moved up into Süd — that looks like a flickering occupancy sensor.'],
  ['Süd meldet sich belegt, aber kein Weichenmelder auf der Strecke hat ausgelöst (1.4), und Nord war eben noch belegt (Kontaktverlust?) — ungeprüft blieb 1.6 (hat in diesem Lauf noch nie gemeldet). Der Zug wird NICHT nach Süd vorgerückt — das sieht nach einem flatternden Belegtmelder aus.',
   'Süd reports occupied, but no turnout sensor on the way has fired (1.4), and Nord was occupied just now (contact lost?) — 1.6 stayed unchecked (it has never reported in this run). The train is NOT moved up into Süd — that looks like a flickering occupancy sensor.'],
  ['Süd meldet sich belegt, aber dorthin führt gerade kein Weg: Weiche W2 liegt 1, dieser Weg braucht 0. Der Zug wird NICHT nach Süd vorgerückt.',
   'Süd reports occupied, but no way leads there at the moment: Turnout W2 lies in position 1, this way needs 0. The train is NOT moved up into Süd.'],
  // Routes arriving, released, and a train that was moved while the program was off.
  ['am Ziel angekommen (von Hand gefahren) — Fahrstraße freigegeben', 'arrived at the target (driven by hand) — route released'],
  ['Fahrstraße freigegeben — was unter dem Zug liegt (2 Abschnitt(e) mit ihren Weichen), bleibt gebucht, bis er es verlassen hat.',
   'Route released — what lies under the train (2 section(s) with their turnouts) stays booked until it has left it.'],
  ['hält vor W7 — sie wurde von außen umgestellt. Die Fahrstraße bleibt gebucht; weiter geht es, sobald sie wieder in der gebuchten Lage liegt (von Hand zurückstellen).',
   'stops before W7 — it was switched from outside. The route stays booked; it goes on as soon as it lies in the booked position again (switch it back by hand).'],
  ['RailCom liest Lz 1 in Nord anders herum als aufgestellt (gelesen: Ausfahrt Richtung A, B, aufgestellt: Ausfahrt zum Gleisende). Der Zug wird NICHT gedreht. Steht er wirklich anders herum: mit ⟳ drehen oder ins Depot und neu aufsetzen lassen — ist der Melder falsch gepolt, hilft die Eichfahrt.',
   'RailCom reads Lz 1 in Nord the other way round than placed (read: exit towards A, B, placed: exit to the end of the track). The train is NOT turned. If it really stands the other way round: turn it with ⟳ or have it taken into the depot and placed anew — if the sensor is wired the wrong way round, the calibration run helps.'],
  ['stand laut Speicher bei 80 cm in Nord — dieser Melder ist aber dunkel. Position auf Mitte von Melder 1.4 gesetzt (35 cm). Wurde die Lok verschoben, während Dravo-Talvor aus war?',
   'stood at 80 cm in Nord as saved — but this sensor is dark. Position set to the middle of sensor 1.4 (35 cm). Was the locomotive moved while Dravo-Talvor was off?'],
  ['stand laut Speicher bei 80 cm in Nord — dieser Melder ist aber dunkel. Position auf Grenze 1.4/1.5 gesetzt (60 cm). Wurde die Lok verschoben, während Dravo-Talvor aus war?',
   'stood at 80 cm in Nord as saved — but this sensor is dark. Position set to the border 1.4/1.5 (60 cm). Was the locomotive moved while Dravo-Talvor was off?'],
  ['Fahrtrichtung gewechselt: die Lok fährt jetzt rückwärts. Der Zug bleibt, wie er steht — nur die Ausfahrt wechselt auf das andere Ende.',
   'Direction changed: the locomotive now runs in reverse. The train stays as it stands — only the exit changes to the other end.'],
  // Calibration, measuring runs and the curves, with their optional tails.
  ['GESTARTET — 6 Stufen in gewählter Reihenfolge, je hin und zurück (getrennt gespeichert), Tachrin Adresse 5. Die Lok pendelt durchs Messtor. Zug "Lz 1" ist aufgestellt und folgt dem Pendel im Gleisbild.',
   'STARTED — 6 steps in the chosen order, each there and back (saved separately), Tachrin address 5. The locomotive shuttles through the measuring gate. Train "Lz 1" is placed and follows the shuttle on the track plan.'],
  ['FERTIG — 14 neue Messwerte in die Kennlinie eingetragen (bestehende Werte bleiben, Lücken interpoliert), Loklänge 21.5 cm übernommen.',
   'DONE — 14 new measurements entered into the speed curve (existing values stay, gaps interpolated), locomotive length 21.5 cm taken over.'],
  ['TROTZ ABBRUCH — 3 neue Messwerte in die Kennlinie eingetragen (die bisherige Kennlinie ist ersetzt, Lücken interpoliert). Nur eine Richtung war messbar — die Kurve gilt für beide.',
   'DESPITE THE ABORT — 3 new measurements entered into the speed curve (the previous curve is replaced, gaps interpolated). Only one direction could be measured — the curve applies to both.'],
  ['ABGEBROCHEN — vom Bediener abgebrochen', 'ABORTED — stopped by the operator'],
  ['wartet: kein erreichbares Ziel — vorwärts ist kein freies Bahnhofsgleis zu haben', 'waits: no reachable target — no free station track can be had forwards'],
  ['FS 12 aus der Kennlinie geworfen — die Stufe wird neu gemessen', 'step 12 thrown out of the speed curve — the step is measured again'],
  ['ABGEBROCHEN — die Lok ist nicht mehr im Projekt — Messwerte nicht übernommen',
   'ABORTED — the locomotive is no longer in the project — measurements not taken over'],
  ['Messfahrt abgebrochen (Zug geändert — keine Solo-Lok mehr) — 4 Stufe(n) in die Kennlinie von „BR 218“ übernommen — die bisherige Kennlinie (Handeingabe) ist ersetzt; über der Grenze gestrichen: FS 120, 126. Phase B (Mitmessen im Betrieb) führt die Kennlinie ab jetzt nach.',
   'Measuring run aborted (train changed — no longer a single locomotive) — 4 step(s) taken over into the speed curve of “BR 218” — the previous curve (entered by hand) is replaced; struck off above the limit: steps 120, 126. Phase B (measuring along in operation) keeps the speed curve up to date from now on.'],
  ['Messfahrt abgebrochen: Tempo-Grenze 12 cm/s unter der vorsichtigen Obergrenze 30',
   'Measuring run aborted: speed limit 12 cm/s below the cautious upper limit 30'],
  ['Halt nachgemessen: 12 cm zu kurz (rückwärts) — Brems-Korrektur +0 cm → +12 cm. Der alte Brems-Vorhalt dieser Lok wurde dabei gelöscht.',
   'Stop measured again: 12 cm too short (in reverse) — braking correction +0 cm → +12 cm. The locomotive’s old braking lead was removed with it.'],
  ['Kennlinie gelöscht — vorher 28 Stufen (über den Zug gelernt). Das nächste Einmessen beginnt ohne alte Werte.',
   'Speed curve removed — 28 steps before (learnt through the train). The next calibration starts without old values.'],
  ['Abdeck-Tour fertig — 5 Blöcke mit ≥3 Längen-Messungen, 2 RC geeicht. Offen (unerreichbar/Stumpfgleis → Handmaß bzw. später): B4, B7.',
   'Coverage tour done — 5 blocks with ≥3 length measurements, 2 RC calibrated. Open (unreachable/dead-end track → hand measure or later): B4, B7.'],
  ['Verbindung B2-B3: Messung 41 cm verworfen (Bediener) — 2 bleiben.', 'Connection B2-B3: measurement 41 cm discarded (operator) — 2 remain.'],
  ['GESTARTET — Solo-Lok 22 cm, Eich-Tempomat Stufe 30 (12 cm/s, keine Vollregelung); Maßstab: gelernte Zug-Kennlinie — Lok NICHT eingemessen, Messwerte mit Vorsicht (Lok einmessen empfohlen!), Abdeck-Tour. Bahnhofs-Halte werden ignoriert; es wird nur gemessen, geprüft, korrigiert.',
   'STARTED — single locomotive 22 cm, calibration cruise control step 30 (12 cm/s, no full control); scale: learnt train curve — locomotive NOT calibrated, treat the measurements with care (calibrating the locomotive is advised!), coverage tour. Station stops are ignored; it only measures, checks, corrects.'],
  // Speeds in mph, as the server writes them with US units.
  ['Messfahrt: FS 12 vorwärts gesetzt — 25 mph (Leiter 3 von 8)', 'Measuring run: step 12 forwards set — 25 mph (ladder 3 of 8)'],
  ['GESTARTET — Solo-Lok 22 cm, Eich-Tempomat Stufe 30 (12 cm/s, keine Vollregelung); Maßstab: Lok-Einmessung (echte mph je Stufe). Bahnhofs-Halte werden ignoriert; es wird nur gemessen, geprüft, korrigiert.',
   'STARTED — single locomotive 22 cm, calibration cruise control step 30 (12 cm/s, no full control); scale: locomotive calibration (real mph per step). Station stops are ignored; it only measures, checks, corrects.'],
  // RailCom and the feedback stations.
  ['RailCom liest den Zug seit über 3s in Süd, laut Plan steht er in Nord, dessen Melder ist frei — „Umsetzen per RailCom“ ist aus (System → Gleisbild → RailCom). Der Zug bleibt, wo er ist.',
   'RailCom has read the train in Süd for over 3s, by the plan it stands in Nord, whose sensor is free — “Relocate by RailCom” is off (System → Track → RailCom). The train stays where it is.'],
  ['RC-Wächter (Falschfahrt): Lok 3 funkt unerwartet auf Melder 1.4 — Falschfahrt/Weiche prüfen',
   'RC guard (wrong run): Locomotive 3 transmits unexpectedly on sensor 1.4 — check for a wrong run or the turnout'],
  ['RC-Wächter STOPP (fremde Lok): Fremde Lok 7 (V 100) neu in „Nord“ (gebuchter Block) (Melder seit 1.5 s belegt) — Hindernis voraus',
   'RC guard STOP (foreign locomotive): Foreign locomotive 7 (V 100) newly in “Nord” (booked block) (sensor occupied for 1.5 s) — obstacle ahead'],
  // The guard's rarer findings, each where the sensor lies: in a booked block, on a turnout of the
  // booked route, on a bare sensor at a named station.
  ['RC-Wächter (unbekannte Adresse): Unbekannte Adresse 9 neu in „Nord“ (gebuchter Block) (Melder seit 1.5 s belegt) — KEIN Stopp: diese Adresse gibt es im Projekt nicht (weder Lok noch Wagen). RailCom-Kanal 1 liest regelmäßig Adressen, die es nicht gibt; ein Fahrzeug, das der Plan nicht kennt, kann auch nicht fahren',
   'RC guard (unknown address): Unknown address 9 newly in “Nord” (booked block) (sensor occupied for 1.5 s) — NO stop: this address does not exist in the project (neither a locomotive nor a wagon). RailCom channel 1 regularly reads addresses that do not exist; a vehicle the plan does not know cannot drive either'],
  ['RC-Wächter (unter dem Zug): Adresse 3 (BR 218) neu auf Weiche W1 (Melder 1.4) der gebuchten Straße (ohne Belegtmeldung) — KEIN Stopp: dieser Melder liegt unter dem Zug selbst, dort ist kein Platz für ein fremdes Fahrzeug',
   'RC guard (under the train): Address 3 (BR 218) newly on turnout W1 (sensor 1.4) of the booked route (without an occupancy report) — NO stop: this sensor lies under the train itself, there is no room for a foreign vehicle'],
  ['RC-Wächter (Nachbarzug): Lok 5 neu auf Melder 1.4 am Keller (Melder war schon belegt, bevor der Feed lief) — KEIN Stopp: der Zug „IC 2“ fährt dort über Weiche W3/W4 seine eigene Fahrstraße; der Melder bedient ein Weichenfeld (meine Weiche dort: Weiche W1 (Melder 1.4 am Keller)), die Weichen selbst sind getrennt reserviert',
   'RC guard (neighbouring train): Locomotive 5 newly on sensor 1.4 at Keller (the sensor was occupied before the feed ran) — NO stop: the train “IC 2” runs its own route there over turnout W3/W4; the sensor serves a turnout field (my turnout there: turnout W1 (sensor 1.4 at Keller)), the turnouts themselves are booked separately'],
  ['RC-Wächter (Nachbarzug): Lok 5 neu auf Melder 2.3 (ohne Belegtmeldung) — KEIN Stopp: der Zug „IC 2“ fährt dort über seine eigene Weiche seine eigene Fahrstraße; der Melder bedient ein Weichenfeld (meine Weiche dort: Melder 2.3), die Weichen selbst sind getrennt reserviert',
   'RC guard (neighbouring train): Locomotive 5 newly on sensor 2.3 (without an occupancy report) — NO stop: the train “IC 2” runs its own route there over its own turnout; the sensor serves a turnout field (my turnout there: sensor 2.3), the turnouts themselves are booked separately'],
  ['RC-Wächter (Doppelnummer): Nummer 3 (BR 218/V 100 (Doppelnummer)) neu auf Melder 1.4 der gebuchten Straße (Melder seit 0.2 s belegt) — KEIN Stopp: Doppelnummer, diese RailCom-Nummer tragen mehrere Loks, darunter eine dieses Zuges; ob es die eigene Lok oder ein Hindernis ist, lässt sich nicht unterscheiden (Adresse oder Senderadresse ändern)',
   'RC guard (shared number): Number 3 (BR 218/V 100 (shared number)) newly on sensor 1.4 of the booked route (sensor occupied for 0.2 s) — NO stop: shared number, several locomotives carry this RailCom number, one of them of this train; whether it is the own locomotive or an obstacle cannot be told apart (change the address or the sender address)'],
  ['RC-Wächter (unerreichbarer Melder): Lok 3 (BR 218) funkt auf Melder 1.4 („Nord“, „Süd“) — dort kann der Zug nicht sein (freier Melder dazwischen oder zu weit weg). Sieht nach einer RailCom-Fehllesung aus (Kanal 2); KEIN Stopp. Häuft sich das an derselben Stelle, lohnt ein Blick auf Melder und Decoder.',
   'RC guard (unreachable sensor): Locomotive 3 (BR 218) transmits on sensor 1.4 (“Nord”, “Süd”) — the train cannot be there (a free sensor in between or too far away). Looks like a RailCom misreading (channel 2); NO stop. If it happens again and again at the same spot, look at the sensor and the decoder.'],
  ['RC-Wächter (Melder nicht im Plan): Lok 3 funkt auf Melder 2.1 am Keller — dieser Melder ist im Gleisplan NIRGENDS zugeordnet (kein Block, keine Weiche, kein Verbindungsgleis). Das ist keine Falschfahrt: der Sirdal kann daraus nicht schließen, wo der Zug steht, und hält ihn deshalb NICHT an. Abschnitt eintragen oder Melder auflegen.',
   'RC guard (sensor not in the plan): Locomotive 3 transmits on sensor 2.1 at Keller — this sensor is assigned NOWHERE in the track plan (no block, no turnout, no connecting track). This is no wrong run: the Sirdal cannot tell from it where the train stands and therefore does NOT stop it. Enter the section or assign the sensor.'],
  ['RC-Wächter STOPP (fremde Lok): Fremde Lok 7 neu auf Weiche W2 (Melder 3.1) der gebuchten Straße (Melder seit 0.9 s belegt) — Hindernis voraus',
   'RC guard STOP (foreign locomotive): Foreign locomotive 7 newly on turnout W2 (sensor 3.1) of the booked route (sensor occupied for 0.9 s) — obstacle ahead'],
  ['liefert keine Melder mehr (Melder-Aufbau gescheitert: keine Antwort) — die Automatik fährt nicht mehr in: Nord, Süd und 3 weitere.',
   'no longer delivers sensors (setting up the sensors failed: no answer) — the automatic no longer drives into: Nord, Süd and 3 more.'],
  // The fiddle yards and the operating switch.
  ['Rotation steht: 1 von 4 Gleisen frei (Soll 2) — kein erreichbares Ziel für Lz 1, Lz 2 — Ausfahrt gesperrt oder alles belegt?',
   'Rotation stands still: 1 of 4 tracks free (target 2) — no reachable target for Lz 1, Lz 2 — exit locked or everything occupied?'],
  ['Hauptschalter EIN: zuvor 3 aufgestellte Lok(s) auf Fahrstufe 0; 1 Lok(s) nicht auf 0 gekommen (BR 218) — sie können mit der Fahrstufe aus dem Lokstapel der Zentrale wieder losfahren, der Halt wird noch einmal versucht.',
   'Main switch ON: first 3 placed locomotive(s) set to speed step 0; 1 locomotive(s) did not reach 0 (BR 218) — they may start again with the step from the station’s locomotive stack, the halt is tried once more.'],
];

test('the logbook sentences of driving, routes, calibration and curves read in English, piece by piece', { timeout: 60000 }, async () => {
  const stub = new Stub();
  await stub.start();
  const browser = await browserStarten();
  try {
    const seite = await browser.kontext.newPage();
    await seite.goto(stub.url + '/fenster.js');
    const englisch = await seite.evaluate(async texte => {
      localStorage.setItem('dravo-lang', 'en');
      const m = await import('/sprache.js');
      m.spracheStarten();
      return texte.map(m.serverText);
    }, FAELLE.map(f => f[0]));
    assert.deepEqual(englisch, FAELLE.map(f => f[1]));
  } finally {
    await browser.schliessen();
    await stub.stop();
  }
});

// T in A (Nord) with Süd in C: switched to automatic it picks C, drives there and waits, as
// nothing lies beyond C.
const SUED = { stations: [{ id: 'nord', name: 'Nord', blocks: ['A'] }, { id: 'sued', name: 'Süd', blocks: ['C'] }] };
const lauf = mitLauf((host, o) => zugProjekt(host, { ...o, mehr: SUED }));

// The entries the actions below write, by their German beginning, and as the English page must
// show them.
const EINTRAEGE = [
  [/^RICHTUNG \(Start\): /, /^DIRECTION \(start\): saved state: A, exit towards B, locomotive forwards$/],
  [/^fährt nach C — /, /^drives to C — next platform \(Süd\)\.$/],
  [/^wartet: /, /^waits: No stop room can be reached from C$/],
  [/^Halt nachgemessen: /, /^Stop measured again: 12 cm too short — braking correction \+0 cm → \+12 cm\.$/],
  [/^Fahrtrichtung gewechselt: /,
   /^Direction changed: the locomotive now runs (forwards|in reverse)\. The train stays as it stands — only the exit changes to the other end\.$/],
];
// Words of the German forms of these entries.
const DEUTSCH = /RICHTUNG|Stand|Ausfahrt|fährt|nach |Bahnsteig|wartet|Halteplatz|erreichbar|nachgemessen|Korrektur|gewechselt|jetzt|bleibt|wechselt|Ende\b/;

test('entries of a real automatic run, a stop correction and a change of direction show in English in the logbook window',
     { skip: ohneStation, timeout: 180000 }, async () => {
  await lauf.starten();
  const { prog } = lauf;
  assert.equal((await apiJson(prog, '/api/hardware/online', 'POST')).status, 200);
  await melderBereit(prog);
  const eintraege = async () => ((await apiJson(prog, '/api/logbuch')).daten?.logbuch || []).map(e => e.msg);
  const hat = async muster => (await eintraege()).some(m => muster.test(m));
  const bis = (muster, was, zeit) => warten(() => hat(muster), { zeit, was })
    .catch(async e => { throw new Error(`${e.message}: ${(await eintraege()).join(' | ')}`); });

  const auto = await apiJson(prog, '/api/train/auto', 'POST', { trainId: 'T', on: true, depart: true, mode: 'auto' });
  assert.equal(auto.status, 200, auto.text);
  await bis(/^wartet: Von C aus/, 'T wartet in C', 120000);
  const aus = await apiJson(prog, '/api/train/auto', 'POST', { trainId: 'T', on: false, depart: false, mode: 'manuell' });
  assert.equal(aus.status, 200, aus.text);

  const halt = await apiJson(prog, '/api/loco/haltkorrektur', 'POST', { locoId: 'L3', zuWeitCm: -12 });
  assert.equal(halt.status, 200, halt.text);
  const richtung = await apiJson(prog, '/api/train/richtung', 'POST', { trainId: 'T' });
  assert.equal(richtung.status, 200, richtung.text);
  assert.notEqual(richtung.daten?.ok, false, richtung.text);
  await bis(/^Fahrtrichtung gewechselt: /, 'Richtungswechsel im Logbuch');
  for (const [deutsch] of EINTRAEGE) assert.ok(await hat(deutsch), String(deutsch));

  assert.equal((await apiJson(prog, '/api/ui/sprache', 'POST', { sprache: 'en' })).status, 200);
  const seite = await lauf.browser.kontext.newPage();
  await seite.goto(prog.url + '/?panel=logbuch');
  const zeilen = () => seite.locator('.logbuch-eintrag .logbuch-msg').allTextContents();
  let gesehen = [];
  await warten(async () => { gesehen = await zeilen(); return EINTRAEGE.every(([, e]) => gesehen.some(z => e.test(z))); },
               { zeit: 15000, was: 'englische Einträge' })
    .catch(e => { throw new Error(`${e.message}: ${gesehen.join(' | ')}`); });
  for (const [, englisch] of EINTRAEGE) {
    const z = gesehen.find(x => englisch.test(x));
    assert.doesNotMatch(z, DEUTSCH, z);
  }
  for (const breite of [1280, 390]) {
    await seite.setViewportSize({ width: breite, height: 800 });
    await seite.screenshot({ path: await artefaktPfad(`logbuch-englisch-${breite}.png`) });
  }

  // The kinds and names of calibration entries, which need a measuring device to come about.
  await seite.route('**/api/logbuch**', route => (route.request().method() === 'GET'
    ? route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ voll: true, seq: 99, logbuch: [
      { id: 'e1', ts: Date.now(), kind: 'eich', name: 'Eichfahrt Lz 1', msg: 'BEENDET — Messwerte bleiben zum Übernehmen stehen, der Eichzug wurde angehalten.', sev: 1 },
      { id: 'e2', ts: Date.now(), kind: 'einmess', name: 'Einmessen Einmessen', msg: 'fertig — alle Stufen gemessen', sev: 1 }] }) })
    : route.continue()));
  await seite.reload();
  const spalten = async () => seite.locator('.logbuch-eintrag').evaluateAll(li => li.map(e =>
    ['.logbuch-art', '.logbuch-name', '.logbuch-msg'].map(k => e.querySelector(k).textContent)));
  await warten(async () => (await spalten()).length === 2, { was: 'zwei Einträge' });
  assert.deepEqual(await spalten(), [
    ['Calibration', 'Calibration Einmessen', 'done — all steps measured'],
    ['Calibration run', 'Calibration run Lz 1', 'ENDED — the measurements stay to be taken over, the calibration train was stopped.'],
  ]);
});
