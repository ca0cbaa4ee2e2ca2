// The logbook's entries of the devices, turnouts, signals, locomotives, watches and the vehicle
// database on an English page: the sentences as the server builds them, and the logbook window
// against the real program with the fake Z21 station and the fake portal program.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Stub } from './stub.mjs';
import { browserStarten, warten } from './browser.mjs';
import { prog, browser as progBrowser, programmOeffnen as oeffnen, projektMitPlan } from './umgebung.mjs';
import { mitFakePortal, ohneFake } from './fakeportal.mjs';
import { Station, ohneStation } from './station.mjs';
import { anfrage } from './seiten.mjs';

// German as the server writes it → English.
const FAELLE = [
  ['antwortet langsam — 812 ms für eine Antwort, erlaubt sind 1000 ms; 3-mal hintereinander. Netzwerk oder Gerät prüfen.',
   'answers slowly — 812 ms for an answer, 1000 ms are allowed; 3 times in a row. Check the network or the device.'],
  ['IP-Adresse im Sirdal geändert: 192.168.0.111 → 192.168.0.112 (Gerät offline; alle Verknüpfungen bleiben). Beim nächsten „Online schalten“ wird unter der neuen Adresse verbunden.',
   'IP address changed in the Sirdal: 192.168.0.111 → 192.168.0.112 (device offline; all links stay). The next “Switch online” connects at the new address.'],
  // A pattern with "; " of its own wins over the split into pieces.
  ['Sirdal hing 12.3 s — die zentrale Sperre war blockiert; Abzug der Threads in sirdal-abzug.txt. Bitte Datei und Diagnosepaket an Dravo schicken.',
   'The Sirdal hung for 12.3 s — the central lock was blocked; dump of the threads in sirdal-abzug.txt. Please send the file and the diagnostics package to Dravo.'],
  ['TOTMANN: die Automatik stand 4.2 s — Fahrstrom an Z21 Keller abgeschaltet, an Ostrel Dach NICHT — dort liegt noch Fahrstrom an! Nichts fährt von selbst wieder an. Ursache prüfen, dann Hauptschalter.',
   'DEAD MAN: the automation stood still for 4.2 s — track power switched off at Z21 Keller, NOT at Ostrel Dach — track power is still on there! Nothing starts again by itself. Check the cause, then the main switch.'],
  // The boosters' changes, each translated with its channel states.
  ['Booster geschaltet — Booster 3 Kanal A: AUS → EIN; Booster 4 Kanal B: EIN → AUS.',
   'Boosters switched — Booster 3 channel A: OFF → ON; Booster 4 channel B: ON → OFF.'],
  ['KURZSCHLUSS an Booster 4 Kanal B (versorgt Modul 2) — Booster 4 Kanal B: EIN → KURZSCHLUSS; Booster 5 Kanal A: KURZSCHLUSS. Nur der abgeworfene Abschnitt ist stromlos, die übrigen Booster fahren weiter.',
   'SHORT CIRCUIT at Booster 4 channel B (feeds module 2) — Booster 4 channel B: ON → SHORT CIRCUIT; Booster 5 channel A: SHORT CIRCUIT. Only the section dropped is without power, the other boosters drive on.'],
  ['„Güterzug“ ließ sich nicht anhalten (keine Antwort) — an Z21 Keller wurden alle Loks auf 0 gesetzt. Der Zug ist aus der Automatik genommen; Fahrweg bleibt gebucht. Prüfen, dann neu abfahren oder den Fahrweg von Hand freigeben.',
   '“Güterzug” could not be stopped (no answer) — all locomotives at Z21 Keller were set to 0. The train is taken out of automation; the way stays booked. Check, then depart again or release the way by hand.'],
  ['Mehrfachtraktion geprüft: Höchstgeschwindigkeiten weit auseinander: „V 100“ schafft 100 km/h, „Köf“ nur 45 km/h — ohne Kennlinie der Führungslok begrenzt Dravo-Talvor den Zug nicht; Doppelt geführt: „Köf“ ist zugleich Führungslok von „Übergabe“ — beide Züge schicken ihr Fahrbefehle.',
   'Multiple traction checked: Top speeds far apart: “V 100” reaches 100 km/h, “Köf” only 45 km/h — without a speed curve of the lead locomotive Dravo-Talvor does not limit the train; Led twice: “Köf” is also the lead locomotive of “Übergabe” — both trains send it drive commands.'],
  ['Grundstellung: 3 gestellt, 2 übersprungen (Lage ohne Adresse; Fahrstraße von Güterzug).',
   'Basic position: 3 switched, 2 skipped (position without address; route of Güterzug).'],
  ['Weichen beim Verbinden (letzte Lage) abgebrochen — Zentrale Z21 Keller antwortet nicht: 1 gestellt, 0 übersprungen, 4 nicht mehr gestellt.',
   'Turnouts on connect (last position) cancelled — Command station Z21 Keller does not answer: 1 switched, 0 skipped, 4 no longer switched.'],
  ['Rückfall in Grundstellung abgebrochen — Anlage ausgeschaltet (Schaltfehler; belegt gemeldet)',
   'Return to the basic position cancelled — layout switched off (switching error; reported occupied)'],
  ['Z21 Keller meldet Adresse 48 grün — das passt zu keiner Lage dieser Weiche; nicht übernommen.',
   'Z21 Keller reports address 48 green — that fits no position of this turnout; not taken over.'],
  // A turnout without any address is told so; one whose station is missing keeps its old words.
  ['W2 hat keine Adresse — nicht gestellt.', 'W2 has no address — not switched.'],
  ['kein Schaltinterface für W4 — nicht gestellt', 'no switching interface for W4 — not switched'],
  ['nur halb gestellt — der zweite Befehl ging nicht hinaus. Lage unbekannt; das nächste Stellen sendet wieder beide Befehle.',
   'only half switched — the second command did not go out. Position unknown; the next switching sends both commands again.'],
  ['war kurz nicht erreichbar (Neustart?) — die Weichen werden nach der Einstellung „Weichen beim Verbinden“ nachgestellt.',
   'was briefly not reachable (restart?) — the turnouts are set again as the setting “Turnouts on connect” says.'],
  // A signal's aspect by its own words: "Fahrt" as an aspect is no logbook kind ("Running").
  ['Signal Asig 1: Halt nicht gestellt — Z21 Keller hat den Befehl abgelehnt.', 'Signal Asig 1: Stop not set — Z21 Keller refused the command.'],
  ['Signal Asig 1: Fahrt frei + Langsamfahrt erwarten 60 km/h nicht gestellt — Z21 Keller hat nicht geantwortet.',
   'Signal Asig 1: Proceed + Expect slow speed 60 km/h not set — Z21 Keller did not answer.'],
  ['von Hand gestellt: Langsamfahrt 40 km/h + Halt erwarten — die Fahrstraße steuert dieses Signal nicht mehr. Züge fahren dahinter höchstens Langsamfahrt.',
   'set by hand: Slow speed 40 km/h + Expect stop — the route no longer controls this signal. Trains run at slow speed at most behind it.'],
  ['von Hand gestellt: Halt + Vorsignal dunkel — die Fahrstraße steuert dieses Signal nicht mehr.',
   'set by hand: Stop + Distant signal dark — the route no longer controls this signal.'],
  // A picture the user named stays as it is.
  ['Lage "Hl 10" ist keinem Aspekt zugeordnet — das echte Signal behält sein letztes Bild. Zuordnung im Signal-Inspektor.',
   'Position "Hl 10" is assigned to no aspect — the real signal keeps its last aspect. Assign it in the signal inspector.'],
  ['Die Booster dieses Ostrels sind für Analog nicht freigegeben — „B1“ (Adresse 3) hat Firmware 1.2, Analog braucht ab 1.5.; „B2“ (Adresse 4) ist im Bootloader — Analog braucht Firmware ab 1.5.',
   'The boosters of this Ostrel are not released for analog — “B1” (address 3) has firmware 1.2, analog needs 1.5 or later.; “B2” (address 4) is in the boot loader — analog needs firmware 1.5 or later.'],
  ['Analog ist am Ostrel jetzt erlaubt und gespeichert.', 'Analog is now allowed at the Ostrel and stored.'],
  ['Ablauf „Pendel“ / Fahren — nicht gefahren. Analog gesperrt — Gleisspannung ist aus (STOP).; Ein Firmware-Update läuft.',
   'Ablauf „Pendel“ / Fahren — not driven. Analog locked — Track voltage is off (STOP).; A firmware update is running.'],
  ['Update abgebrochen — Gerade fahren 2 Zug/Züge — erst anhalten, dann aktualisieren.',
   'Update cancelled — 2 train(s) are driving — stop them first, then update.'],
  ['Wartung fällig — Strecke 12 km von 10 km, Betriebszeit 40 h von 40 h.', 'Maintenance due — distance 12 km of 10 km, running time 40 h of 40 h.'],
  ['Wartung vom 28.12.2026 nachgetragen.', 'Maintenance of 28.12.2026 recorded afterwards.'],
  ['"dravo-s88.local" ist keine IP-Adresse: über UDP ist das Gerät nur unter seiner IP-Adresse erreichbar, bitte die IP-Adresse angeben',
   '"dravo-s88.local" is not an IP address: over UDP the device can be reached only at its IP address, please enter the IP address'],
  ['Der RailCom-Sender mit DCC-Adresse 9999 ließ sich nicht ansprechen (keine Antwort). An einer ECoS muss die Senderadresse dort als DCC-Lok angelegt sein; sonst bleibt Kanal 2 in Doppeltraktion stumm.',
   'The RailCom transmitter with DCC address 9999 could not be addressed (no answer). On an ECoS the transmitter address must be set up there as a DCC locomotive; otherwise channel 2 stays silent in double traction.'],
  // The comparison's changes by their fields; a description's comma stays inside its value.
  ['Aus der Lokdatenbank übernommen: Länge 20 cm → 21 cm, Name BR 01 → BR 01 rot, Beschreibung Rote Lok, zwei Achsen → —, Wartung nach Tagen 30 Tage → 60 Tage.',
   'Taken over from the vehicle database: Length 20 cm → 21 cm, Name BR 01 → BR 01 rot, Description Rote Lok, zwei Achsen → —, Maintenance after days 30 days → 60 days.'],
  ['Aus der Lokdatenbank übernommen: 3 Funktionstasten, 2 CVs.', 'Taken over from the vehicle database: 3 function keys, 2 CVs.'],
  ['An die Lokdatenbank geschickt: Überhang vorn 1,5 cm, RailCom aus.', 'Sent to the vehicle database: Front overhang 1.5 cm, RailCom off.'],
  ['Aus der Lokdatenbank angelegt (gehört zu den Tags dieser Anlage). Adresse 3 fährt hier schon als „Taurus“.',
   'Created from the vehicle database (belongs to the tags of this layout). Address 3 already drives here as “Taurus”.'],
  ['Die Einstellung „Ausgänge tauschen“ gibt es nicht mehr. Läuft eine Weiche verkehrt herum, stelle sie an der Weiche selbst um — im Gleiseditor mit „Anschluss vertauscht (gerade ↔ abzweig)“.',
   'The setting “Swap outputs” no longer exists. If a turnout runs the wrong way round, change it at the turnout itself — in the track editor with “Connection swapped (straight ↔ diverging)”.'],
  ['Update 1.4.2 → 1.5.0: geladen und geprüft, Dravo-Talvor startet neu.', 'Update 1.4.2 → 1.5.0: loaded and checked, Dravo-Talvor restarts.'],
  ['Zuglast: aus dem eingetragenen Gewicht wurde die Stufe „Sehr schwer“. Ändern kannst du sie im Zug-Dialog.',
   'Train load: the weight entered became the level “Very heavy”. You can change it in the train dialog.'],
];

test('the entries read in English as the server builds them, and stay German on a German page', async () => {
  const stub = new Stub();
  await stub.start();
  const b = await browserStarten();
  try {
    const seite = await b.kontext.newPage();
    await seite.goto(stub.url + '/fenster.js');
    const [en, de] = await seite.evaluate(async texte => {
      const m = await import('/sprache.js');
      localStorage.setItem('dravo-lang', 'en');
      m.spracheStarten();
      const englisch = texte.map(m.serverText);
      localStorage.setItem('dravo-lang', 'de');
      m.spracheStarten();
      return [englisch, texte.map(m.serverText)];
    }, FAELLE.map(f => f[0]));
    assert.deepEqual(en, FAELLE.map(f => f[1]));
    assert.deepEqual(de, FAELLE.map(f => f[0]));
  } finally {
    await b.schliessen();
    await stub.stop();
  }
});

const DATENBANK = {
  loks: [{ id: 20, name: 'Taurus', address: 3 }],
  wartung: { 20: { faellig: true, masse: { meter: { verbraucht: 12000, intervall: 10000, rest: 0, faellig: true } } } },
};

// The program's own sync passes stay out of the way.
mitFakePortal(DATENBANK, ['--abgleich', '0']);

let station;
after(() => station?.stop());

test('the logbook window shows the entries of real actions in English', { skip: ohneFake || ohneStation, timeout: 180000 }, async () => {
  station = new Station();
  await station.start();
  const seite = await oeffnen('/');
  // W1 has its address; the three-way W2 lacks its second one, so its positions have none.
  const insts = [
    { id: 1, type: 'turnout_right', px: 200, py: 0, name: 'W1', swAddr: 1, swInterfaceId: 'z', swProto: 'dcc' },
    { id: 2, type: 'dreiweg', px: 400, py: 0, name: 'W2', swAddr: 20, swInterfaceId: 'z', swProto: 'dcc' },
  ];
  const projekt = {
    project: { name: 'Englisch' },
    interfaces: [{ id: 'z', name: 'Z21 Keller', deviceId: 122, host: station.host, enabled: true,
                   capabilities: ['drive', 'switch'], standardFor: ['switch'] }],
    locos: [{ id: 'L1', name: 'Taurus', protocol: 'dcc', address: 3, lokId: 20 }],
    trackPlan: { model: { insts } },
  };
  const status = await projektMitPlan(seite, projekt);
  assert.deepEqual(status.slice(0, 2), [200, 200], status[2]);
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);

  // The turnouts set with one of them lacking its address.
  assert.equal((await anfrage(seite, '/api/hardware/online', {})).status, 200);
  const logbuch = async () => (await anfrage(seite, '/api/logbuch', undefined, 'GET')).daten?.logbuch || [];
  // The run on connecting tells the station is there.
  await warten(async () => (await logbuch()).some(e => e.msg.startsWith('Weichen beim Verbinden')), { zeit: 20000, was: 'verbunden' });
  assert.equal((await anfrage(seite, '/api/weichen/grundstellung', {})).status, 200);
  // A maintenance due and one entered, through the portal.
  assert.equal((await anfrage(seite, '/api/portal/anmelden', {})).status, 200);
  await warten(async () => (await anfrage(seite, '/api/portal', undefined, 'GET')).daten?.angemeldet === true, { was: 'angemeldet' });
  assert.equal((await anfrage(seite, '/api/lokwartung?id=L1&frisch=1', undefined, 'GET')).status, 200);
  assert.equal((await anfrage(seite, '/api/lokwartung/eintragen', { id: 'L1', notiz: 'Räder gereinigt' })).status, 200);
  // The station's address changed while it is offline.
  assert.equal((await anfrage(seite, '/api/hardware/offline', {})).status, 200);
  await warten(async () => (await anfrage(seite, '/api/interfaces/host', { id: 'z', host: '127.0.0.9' })).status === 200,
               { was: 'Adresse geändert' });

  const panel = await progBrowser.kontext.newPage();
  await panel.goto(prog.url + '/?panel=logbuch');
  const erwartet = [
    'Turnouts on connect (last position): 1 switched, 1 skipped (position without address); 0 signals as in the track diagram.',
    'Basic position: 1 switched, 1 skipped (position without address).',
    'Maintenance due — distance 12 km of 10 km.',
    'Maintenance recorded.',
    `IP address changed in the Sirdal: ${station.host} → 127.0.0.9 (device offline; all links stay). The next “Switch online” connects at the new address.`,
  ];
  const texte = () => panel.locator('.logbuch-eintrag').allTextContents();
  await warten(async () => {
    const t = await texte();
    return erwartet.every(e => t.some(x => x.includes(e)));
  }, { zeit: 30000, was: 'die Einträge' });
  // The run's details, the server's own name of the entry and the kind of a maintenance entry.
  const lauf = panel.locator('.logbuch-eintrag', { hasText: 'Basic position:' });
  assert.deepEqual(await lauf.locator('.logbuch-mehr').allTextContents(), [
    'W1: switched without an occupancy check — Dravo-Talvor does not know here whether a train stands on it',
    'W2: no address is assigned to this position']);
  assert.equal(await lauf.locator('.logbuch-name').textContent(), 'Turnouts');
  assert.equal(await panel.locator('.logbuch-eintrag', { hasText: 'Maintenance recorded.' }).locator('.logbuch-art').textContent(),
               'Maintenance');
  for (const e of await texte())
    assert.doesNotMatch(e, /Weichen|gestellt|übersprungen|Wartung|fällig|eingetragen|geändert|Verknüpfungen|Adresse/, e);
});
