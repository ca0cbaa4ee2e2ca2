// The server's sentence patterns in English: the key is the German pattern as the server builds
// it, "{name}" its named values. A sentence that comes with its pattern is looked up by it; one
// that comes as finished text is matched against the patterns (see sprache.js).

const AUSKUNFT = [
  [' hat noch keine Melder-Auskunft — {zentrale} verbindet sich gerade',
   ' has no sensor information yet — {zentrale} is connecting'],
  [' hat noch keine Melder-Auskunft — die Rückmelde-Zentralen verbinden sich gerade',
   ' has no sensor information yet — the feedback stations are connecting'],
  [' hat keine Melder-Auskunft — {zentrale} ist ausgeschaltet', ' has no sensor information — {zentrale} is switched off'],
  [' hat keine Melder-Auskunft — die eingetragene Rückmelde-Zentrale gibt es im Projekt nicht mehr',
   ' has no sensor information — its feedback station is no longer in the project'],
  [' hat keine Melder-Auskunft — keine Rückmelde-Zentrale liefert Melder',
   ' has no sensor information — no feedback station delivers sensors'],
  [' hat keine Melder-Auskunft — {zentrale} liefert keine Melder: {fehler}',
   ' has no sensor information — {zentrale} delivers no sensors: {fehler}'],
  [' hat keine Melder-Auskunft — {zentrale} ist nicht online', ' has no sensor information — {zentrale} is not online'],
  [' hat keine Melder-Auskunft — {zentrale} kann keine Melder liefern',
   ' has no sensor information — {zentrale} cannot deliver sensors'],
  [' hat keine Melder-Auskunft — {zentrale} liefert gerade keine Melder',
   ' has no sensor information — {zentrale} delivers no sensors at the moment'],
];

// The words for a refused hop, which the server puts after a block's name ("{block}: …").
export const WORTE = {
  // A browser's label when its kind of device is not known.
  'Gerät': 'Device',
  // The causes a forced stop of the watchdog adds after its text (" — …").
  'FAHRSTROM IST AUS: der Zug konnte gar nicht anfahren, bitte einschalten und neu starten':
    'TRACK POWER IS OFF: the train could not start at all, please switch it on and start again',
  'eigener Block-Melder DUNKEL: Verdacht stromlos liegengeblieben (Weichen-Herzstück?), bitte anschieben/aufgleisen':
    'own block sensor DARK: suspected stalled without power (turnout frog?), please push it or put it back on the rails',
  'Rückmelde-Zentrale fehlt: Zug angehalten — fährt weiter, sobald sie wieder meldet.':
    'Feedback station missing: train stopped — it drives on as soon as the station reports again.',
  'Rückmelde-Zentrale fehlt: Zug angehalten, der Fahrauftrag ist beendet — nach ihrer Wiederkehr neu abfahren.':
    'Feedback station missing: train stopped, the drive order has ended — start it again once the station is back.',
  'meldet ihre Endlage nicht mehr, während ihr Melder belegt meldet — bitte sofort prüfen.':
    'no longer reports its end position while its sensor reports occupied — please check at once.',
  'Kurzschluss: Zug angehalten — fährt weiter, sobald der Abschnitt wieder Strom hat.':
    'Short circuit: train stopped — it drives on as soon as the section has power again.',
  'gesperrt 🔒': 'locked 🔒', 'belegt': 'occupied', 'ohne Fahrstrom (Kurzschluss oder Booster aus)': 'without track power (short circuit or booster off)',
  'unbekannter Block': 'unknown block', 'das Gleisstück dorthin meldet belegt': 'the track piece there reports occupied',
  'ein anderer Zug steht darin': 'another train stands in it',
  'die Weiche dorthin gehört einer fremden Fahrstraße': 'the turnout there belongs to another route',
  'für einen anderen Zug reserviert': 'reserved for another train',
  'die Kreuzung dorthin gehört einer fremden Fahrstraße': 'the crossing there belongs to another route',
  'die Weiche dorthin ist belegt': 'the turnout there is occupied',
  'eine festgelegte Weiche — die andere Lage gibt es nicht': 'a fixed turnout — the other position does not exist',
  'einer Weichenlage ist keine Adresse zugeordnet — die kann niemand stellen': 'no address is assigned to a turnout position — nobody can switch it',
  'eine Hand-/Federweiche liegt falsch — die wird bewusst nicht gestellt': 'a hand or spring turnout lies wrong — it is deliberately not switched',
  'seine Rückmelde-Zentrale verbindet sich gerade': 'its feedback station is connecting',
  'seine Melder geben keine Auskunft': 'its sensors give no information',
  'an derselben Schaltadresse hängt eine Weiche, die einer fremden Fahrstraße gehört — sie liefe beim Stellen mit':
    'a turnout of another route shares the switching address — it would move along when switching',
  'an derselben Schaltadresse hängt eine belegte Weiche — sie liefe beim Stellen unter dem Zug mit':
    'an occupied turnout shares the switching address — it would move under the train when switching',
  'zwei Weichen dieses Wegs hängen an derselben Schaltadresse und bräuchten sie verschieden — der Weg lässt sich nicht stellen (Werkzeuge → Gleisplan prüfen nennt sie)':
    'two turnouts of this way share a switching address and would need it differently — the way cannot be set (Tools → Check track plan names them)',
};

// The track plan check's findings and hints with values in them.
const PRUEFUNG = {
  // blocks and the track as laid
  '{block}: die Länge {cm} cm ist der Standardwert, nicht gemessen':
    '{block}: the length {cm} cm is the default value, not measured',
  '{block}: die Länge ≈ {cm} cm ist aus der Zeichnung geschätzt, nicht gemessen':
    '{block}: the length ≈ {cm} cm is estimated from the drawing, not measured',
  'Den Blocknamen „{name}“ tragen {n} Blöcke — dieser hat keinen Melder':
    '{n} blocks carry the block name “{name}” — this one has no sensor',
  'Den Blocknamen „{name}“ tragen {n} Blöcke — dieser hat Melder {melder}':
    '{n} blocks carry the block name “{name}” — this one has sensor {melder}',
  '{a} und {b} laufen über dasselbe Gleis': '{a} and {b} run over the same track',
  '{teil} liegt deckungsgleich auf {anderes}': '{teil} lies exactly on top of {anderes}',
  'Trennstelle am Übergang von {teil} zu {nachbar} trennt nichts':
    'Separator at the joint of {teil} and {nachbar} separates nothing',
  'Trennstelle am Gleisende von {teil} trennt nichts': 'Separator at the track end of {teil} separates nothing',
  'Trennstelle auf {teil} trennt nichts': 'Separator on {teil} separates nothing',
  'Trennstelle an {teil} trennt nichts': 'Separator at {teil} separates nothing',
  '{a} und {b} sind nicht verbunden — sie liegen {px} px übereinander':
    '{a} and {b} are not connected — they lie {px} px on top of each other',
  '{a} und {b} sind nicht verbunden — ihre Enden liegen {px} px auseinander':
    '{a} and {b} are not connected — their ends lie {px} px apart',
  '{a} und {b} sind nicht verbunden — sie liegen {px} px übereinander. Dadurch endet das Gleis für {bloecke}':
    '{a} and {b} are not connected — they lie {px} px on top of each other. So the track ends for {bloecke}',
  '{a} und {b} sind nicht verbunden — ihre Enden liegen {px} px auseinander. Dadurch endet das Gleis für {bloecke}':
    '{a} and {b} are not connected — their ends lie {px} px apart. So the track ends for {bloecke}',
  '{block}: wer aus {herkunft} kommt, kommt nicht mehr heraus — dahinter sind {a} und {b} nicht verbunden (siehe oben)':
    '{block}: whoever comes from {herkunft} does not get out again — behind it {a} and {b} are not connected (see above)',
  '{block}: wer aus {herkunft} kommt, kommt nicht mehr heraus — weiter ginge es nur nach {nachbarn}, und dort steht die Einbahn dagegen':
    '{block}: whoever comes from {herkunft} does not get out again — the only way on is to {nachbarn}, and the one-way rule there is against it',
  '{block}: wer aus {herkunft} kommt, kommt nicht mehr heraus — weiter ginge es nur nach {nachbarn}, und dort steht die Einbahn dagegen (in „{bahnhof}“ ist dort allerdings Kopfmachen vorgesehen)':
    '{block}: whoever comes from {herkunft} does not get out again — the only way on is to {nachbarn}, and the one-way rule there is against it (though in “{bahnhof}” reversing is planned there)',
  // plan pieces
  '{teil} hat keine Adresse und ist weder Hand- noch Auffahrweiche':
    '{teil} has no address and is neither a hand turnout nor a trailable turnout',
  '{teil} hat eine Adresse, aber keine Schalt-Zentrale': '{teil} has an address but no switching command station',
  'Den Weichennamen „{name}“ gibt es {n}-mal (Teile {teile})': 'The turnout name “{name}” occurs {n} times (pieces {teile})',
  '{teil} gehört zu keinem Block und hat keinen eigenen Melder': '{teil} belongs to no block and has no sensor of its own',
  '{teil} ist eine Weiche mit Federzunge, deren Lage Dravo-Talvor nicht kennt':
    '{teil} is a spring turnout whose position Dravo-Talvor does not know',
  '{teil} ist eine Handweiche, deren Lage Dravo-Talvor nicht kennt':
    '{teil} is a hand turnout whose position Dravo-Talvor does not know',
  // sensors
  '{wer} hat Melder ohne Rückmelde-Zentrale — bitte zuweisen, im Projekt gibt es mehrere':
    '{wer} has sensors without a feedback station — please assign one, the project has several',
  '{n} Blöcke, Weichen und Gleisstücke haben Melder ohne Rückmelde-Zentrale — bitte zuweisen, im Projekt gibt es mehrere: {liste}':
    '{n} blocks, turnouts and track pieces have sensors without a feedback station — please assign one, the project has several: {liste}',
  '{n} Blöcke, Weichen und Gleisstücke haben Melder ohne Rückmelde-Zentrale — bitte zuweisen, im Projekt gibt es mehrere: {liste} und {mehr} weitere':
    '{n} blocks, turnouts and track pieces have sensors without a feedback station — please assign one, the project has several: {liste} and {mehr} more',
  '{wer}: die Rückmelde-Zentrale, die für den Melder eingetragen ist, gibt es im Projekt nicht mehr — bitte neu zuweisen':
    '{wer}: the feedback station entered for the sensor is no longer in the project — please assign it again',
  '{n} Weichen und Gleisstücke tragen eine Rückmelde-Zentrale, die es im Projekt nicht mehr gibt — bitte neu zuweisen: {liste}':
    '{n} turnouts and track pieces carry a feedback station that is no longer in the project — please assign it again: {liste}',
  '{n} Weichen und Gleisstücke tragen eine Rückmelde-Zentrale, die es im Projekt nicht mehr gibt — bitte neu zuweisen: {liste} und {mehr} weitere':
    '{n} turnouts and track pieces carry a feedback station that is no longer in the project — please assign it again: {liste} and {mehr} more',
  'Melder {melder} hängt an {n} Blöcken: {liste}': 'Sensor {melder} is connected to {n} blocks: {liste}',
  'Melder {melder} ist doppelt vergeben: {liste}': 'Sensor {melder} is assigned twice: {liste}',
  '{block} hat keinen Rückmelder': '{block} has no feedback sensor',
  '{block}: {n} Melder ({liste}), Summe {summe} cm ≠ Blocklänge {cm} cm':
    '{block}: {n} sensors ({liste}), sum {summe} cm ≠ block length {cm} cm',
  '{block} ist für die Automatik gesperrt, solange die Zentrale „{zentrale}“ ausgeschaltet ist: sie ist die Rückmelde-Zentrale für Melder {liste}':
    '{block} is closed to the automatic while the command station “{zentrale}” is switched off: it is the feedback station for sensor {liste}',
  '{block} ist für die Automatik gesperrt: die Rückmelde-Zentrale, die für Melder {liste} eingetragen ist, gibt es im Projekt nicht mehr':
    '{block} is closed to the automatic: the feedback station entered for sensor {liste} is no longer in the project',
  '{block} ist für die Automatik gesperrt: die Rückmelde-Zentrale für Melder {liste} ist „{zentrale}“, und die kann keine Melder liefern':
    '{block} is closed to the automatic: the feedback station for sensor {liste} is “{zentrale}”, and it cannot deliver sensors',
  'Im Projekt ist keine Rückmelde-Zentrale eingeschaltet — die Automatik fährt in keinen Block mit Melder ({n} Block)':
    'No feedback station is switched on in the project — the automatic drives into no block with a sensor ({n} block)',
  'Im Projekt ist keine Rückmelde-Zentrale eingeschaltet — die Automatik fährt in keinen Block mit Melder ({n} Blöcke)':
    'No feedback station is switched on in the project — the automatic drives into no block with a sensor ({n} blocks)',
  '{block} meldet am Melder {melder} nie belegt: er hängt am {bus} der Zentrale „{zentrale}“, und dieser Bus ist ausgeschaltet':
    '{block} never reports occupied at sensor {melder}: it is connected to the {bus} of the command station “{zentrale}”, and this bus is switched off',
  '{block} meldet am Melder {melder} nie belegt: er liegt außerhalb des Bereichs {von}–{bis}, den die Zentrale „{zentrale}“ am {bus} liest':
    '{block} never reports occupied at sensor {melder}: it lies outside the range {von}–{bis} that the command station “{zentrale}” reads on the {bus}',
  'Weiche „{weiche}“ gilt nie als belegt, die Automatik kann sie auch unter einem Zug umstellen: Melder {melder} hängt am {bus} der Zentrale „{zentrale}“, und dieser Bus ist ausgeschaltet':
    'Turnout “{weiche}” never counts as occupied, the automatic can switch it even under a train: sensor {melder} is connected to the {bus} of the command station “{zentrale}”, and this bus is switched off',
  'Weiche „{weiche}“ gilt nie als belegt, die Automatik kann sie auch unter einem Zug umstellen: Melder {melder} liegt außerhalb des Bereichs {von}–{bis}, den die Zentrale „{zentrale}“ am {bus} liest':
    'Turnout “{weiche}” never counts as occupied, the automatic can switch it even under a train: sensor {melder} lies outside the range {von}–{bis} that the command station “{zentrale}” reads on the {bus}',
  'Weiche „{weiche}“ gilt nie als belegt: Melder {melder} hängt am {bus} der Zentrale „{zentrale}“, und dieser Bus ist ausgeschaltet':
    'Turnout “{weiche}” never counts as occupied: sensor {melder} is connected to the {bus} of the command station “{zentrale}”, and this bus is switched off',
  'Weiche „{weiche}“ gilt nie als belegt: Melder {melder} liegt außerhalb des Bereichs {von}–{bis}, den die Zentrale „{zentrale}“ am {bus} liest':
    'Turnout “{weiche}” never counts as occupied: sensor {melder} lies outside the range {von}–{bis} that the command station “{zentrale}” reads on the {bus}',
  '{teil} gilt nie als belegt: Melder {melder} hängt am {bus} der Zentrale „{zentrale}“, und dieser Bus ist ausgeschaltet':
    '{teil} never counts as occupied: sensor {melder} is connected to the {bus} of the command station “{zentrale}”, and this bus is switched off',
  '{teil} gilt nie als belegt: Melder {melder} liegt außerhalb des Bereichs {von}–{bis}, den die Zentrale „{zentrale}“ am {bus} liest':
    '{teil} never counts as occupied: sensor {melder} lies outside the range {von}–{bis} that the command station “{zentrale}” reads on the {bus}',
  '{teil} in {block} trägt den Melder {melder} des Blocks noch einmal selbst':
    '{teil} in {block} carries the block’s sensor {melder} once more itself',
  '{teil} in {block} trägt einen eigenen Melder {melder} — das ist der Melder von {fremd}':
    '{teil} in {block} carries a sensor {melder} of its own — that is the sensor of {fremd}',
  '{teil} in {block} trägt einen eigenen Melder {melder}, den der Sirdal nicht auswertet':
    '{teil} in {block} carries a sensor {melder} of its own, which the Sirdal does not evaluate',
  // boosters
  'Booster-Kachel {kachel} ist mit einer Zentrale verbunden, die es in der Anlage nicht mehr gibt — sie zeigt und schaltet nichts':
    'Booster tile {kachel} is connected to a command station that is no longer in the layout — it shows and switches nothing',
  'Booster-Kachel {kachel} ist mit dem Booster Adresse {adresse} an {zentrale} verbunden, der sich dort nicht meldet':
    'Booster tile {kachel} is connected to the booster with address {adresse} at {zentrale}, which does not report there',
  'Booster-Kachel {kachel} hat keine Adresse und ist mit keinem Gerät verbunden — sie zeigt und schaltet nichts':
    'Booster tile {kachel} has no address and is connected to no device — it shows and switches nothing',
  'Booster-Kachel {kachel}: Adresse {adresse} gibt es an {zentralen} — die Kachel weiß nicht, welcher Booster gemeint ist, und zeigt und schaltet nichts':
    'Booster tile {kachel}: address {adresse} exists at {zentralen} — the tile does not know which booster is meant, and shows and switches nothing',
  'Booster-Kachel {kachel}: am Bus meldet sich kein Booster mit Adresse {adresse} — die Kachel zeigt und schaltet nichts':
    'Booster tile {kachel}: no booster with address {adresse} reports on the bus — the tile shows and switches nothing',
  // wiring
  'Endlagenkontakt {kontakt} ({wer}) ist zugleich Belegtmelder: {melder}':
    'End position contact {kontakt} ({wer}) is also an occupancy sensor: {melder}',
  'Endlagenkontakt {kontakt} ist doppelt vergeben: {wer} · {andere}':
    'End position contact {kontakt} is assigned twice: {wer} · {andere}',
  'Der Weg {wege} braucht {paar}, beide hängen aber an {adresse} — die eine stellt die andere wieder um, so liegt der Weg nie':
    'The way {wege} needs {paar}, but both are connected to {adresse} — the one switches the other back, so the way never lies',
  'Die Wege {wege} brauchen {paar}, beide hängen aber an {adresse} — die eine stellt die andere wieder um, so liegt der Weg nie':
    'The ways {wege} need {paar}, but both are connected to {adresse} — the one switches the other back, so the way never lies',
  // stops and reversing
  '{block}: ein Zug aus {von} hält schon nach {anteil} des Blocks — gleich hinter der Einfahrt':
    '{block}: a train from {von} already stops after {anteil} of the block — right behind the entry',
  '„{bahnhof}“: {block} ist zum Kopfmachen freigegeben (↩), fährt aber nur in eine Richtung':
    '“{bahnhof}”: {block} is released for reversing (↩), but runs in one direction only',
  '„{bahnhof}“: {block} ist zum Kopfmachen freigegeben (↩), fährt aber nur in Richtung {richtung}':
    '“{bahnhof}”: {block} is released for reversing (↩), but runs only towards {richtung}',
  'Wer von {von} hereinkommt, käme nach dem Wenden nur gegen den Pfeil wieder hinaus — so wendet dort kein Zug, auch kein Wendezug (wenden kann nur einer, der mit der Nase gegen den Pfeil steht). Soll dort gewendet werden: am Block für die Gattung bzw. das Fahrzeug „beide Richtungen“ eintragen. Sonst kann das ↩ an diesem Gleis weg.':
    'Whoever comes in from {von} could only get out again against the arrow after reversing — so no train reverses there, not even a push-pull train (only one that stands with its nose against the arrow can reverse). If trains are to reverse there: enter “both directions” at the block for the category or the vehicle. Otherwise the ↩ on this track can go.',
  '„{bahnhof}“: das ↩ an {n} Gleisen wirkt erst, wenn der Bahnhof auch einer Gattung das Wenden erlaubt — bisher keiner':
    '“{bahnhof}”: the ↩ on {n} tracks only takes effect when the station also allows a category to reverse — so far none',
  '„{bahnhof}“: das ↩ an einem Gleis wirkt erst, wenn der Bahnhof auch einer Gattung das Wenden erlaubt — bisher keiner':
    '“{bahnhof}”: the ↩ on one track only takes effect when the station also allows a category to reverse — so far none',
  'Wendezüge wie {zuege} brauchen das ↩ nicht, sie wenden auch so — vom anderen Führerstand. Ein Zug ohne Steuerwagen braucht dafür eine Gattung (Loks → Gattungen, dem Zug zuweisen) — danach im Bahnhof unter „Gattungen & Haltezeiten“ bei ihr „Wenden“ von „aus“ wegstellen.':
    'Push-pull trains such as {zuege} do not need the ↩, they reverse anyway — from the other cab. A train without a driving trailer needs a category for it (Locomotives → Categories, assign it to the train) — then in the station under “Categories & dwell times” set its “Reverse” away from “off”.',
  'Wendezüge wie {zuege} brauchen das ↩ nicht, sie wenden auch so — vom anderen Führerstand. Ein Zug ohne Steuerwagen macht hier erst Kopf, wenn seine Gattung im Bahnhof unter „Gattungen & Haltezeiten“ steht und bei ihr „Wenden“ nicht auf „aus“ steht.':
    'Push-pull trains such as {zuege} do not need the ↩, they reverse anyway — from the other cab. A train without a driving trailer only reverses here when its category is listed in the station under “Categories & dwell times” and its “Reverse” is not set to “off”.',
  // trains, level crossings, signals
  'Zug „{zug}“ hat keine Länge': 'Train “{zug}” has no length',
  'Zug „{zug}“: das Heimatgleis {block} gibt es im Gleisplan nicht (mehr)':
    'Train “{zug}”: the home track {block} is not (or no longer) in the track plan',
  'Zug „{zug}“ ist {lang} cm lang, sein Heimatgleis {block} misst nur {cm} cm':
    'Train “{zug}” is {lang} cm long, its home track {block} measures only {cm} cm',
  'Zug „{zug}“ ({lang} cm) passt in {block} ({cm} cm) nur ohne die Schutzstrecke ({schutz} cm): hält er dort, bleibt sein Heck auf {weichen}':
    'Train “{zug}” ({lang} cm) fits {block} ({cm} cm) only without the safety distance ({schutz} cm): stopping there, its tail stays on {weichen}',
  '{bue}: die linke Schranke hat eine Zentrale, aber keine Adresse': '{bue}: the left barrier has a command station but no address',
  '{bue}: die linke Schranke hat eine Adresse, aber keine Zentrale': '{bue}: the left barrier has an address but no command station',
  '{bue}: die linke Schranke sendet für zu und auf denselben Aspekt {aspekt}':
    '{bue}: the left barrier sends the same aspect {aspekt} for closed and open',
  '{bue}: die rechte Schranke hat eine Zentrale, aber keine Adresse': '{bue}: the right barrier has a command station but no address',
  '{bue}: die rechte Schranke hat eine Adresse, aber keine Zentrale': '{bue}: the right barrier has an address but no command station',
  '{bue}: die rechte Schranke sendet für zu und auf denselben Aspekt {aspekt}':
    '{bue}: the right barrier sends the same aspect {aspekt} for closed and open',
  '{bue} kreuzt kein Gleis mit Block — seine Schranken schalten nie':
    '{bue} crosses no track with a block — its barriers never switch',
  '{bue} kreuzt ein Gleis ohne Block (Teil {teile}) — dort schließt die Schranke nie':
    '{bue} crosses a track without a block (piece {teile}) — the barrier never closes there',
  'Zug „{zug}“ hat keine Länge — an Bahnübergängen schätzt der Sirdal sein Heck':
    'Train “{zug}” has no length — at level crossings the Sirdal estimates its tail',
  // locomotives
  'Lokadresse {adresse} ({proto}) in {n} aufgestellten Zügen: {liste}':
    'Locomotive address {adresse} ({proto}) in {n} trains set up: {liste}',
  'Lokadresse {adresse} ({proto}) an {zentrale} in {n} aufgestellten Zügen: {liste}':
    'Locomotive address {adresse} ({proto}) at {zentrale} in {n} trains set up: {liste}',
  'Lokadresse {adresse} ({proto}) in mehreren aufgestellten Zügen: {liste} — diese Decoder hören auf dieselben Befehle, der Sirdal kann die Züge nicht getrennt fahren. Jeder Lok eine eigene Adresse geben, in Dravo-Talvor und im Decoder.':
    'Locomotive address {adresse} ({proto}) in several trains set up: {liste} — these decoders listen to the same commands, the Sirdal cannot drive the trains separately. Give every locomotive its own address, in Dravo-Talvor and in the decoder.',
  'Lokadresse {adresse} ({proto}) an {zentrale} in mehreren aufgestellten Zügen: {liste} — diese Decoder hören auf dieselben Befehle, der Sirdal kann die Züge nicht getrennt fahren. Jeder Lok eine eigene Adresse geben, in Dravo-Talvor und im Decoder.':
    'Locomotive address {adresse} ({proto}) at {zentrale} in several trains set up: {liste} — these decoders listen to the same commands, the Sirdal cannot drive the trains separately. Give every locomotive its own address, in Dravo-Talvor and in the decoder.',
  'RailCom-Nummer {n} doppelt: {loks} — eine Lesung mit dieser Nummer wird keiner von beiden zugeordnet (kein Aufsetzen, kein Selbstzeuge; der RC-Wächter erkennt sie im eigenen Fahrweg nicht als Hindernis). Adresse oder Senderadresse ändern, oder die Lok auf „kein RailCom aktiv“ stellen.':
    'RailCom number {n} twice: {loks} — a reading with this number is assigned to neither of them (no placing, no self-witness; the RC guard does not see it as an obstacle in its own path). Change the address or the sender address, or set the locomotive to “no RailCom active”.',
  'RailCom-Nummer {n} doppelt: {loks} — eine Lesung mit dieser Nummer wird keiner von ihnen zugeordnet (kein Aufsetzen, kein Selbstzeuge; der RC-Wächter erkennt sie im eigenen Fahrweg nicht als Hindernis). Adresse oder Senderadresse ändern, oder die Lok auf „kein RailCom aktiv“ stellen.':
    'RailCom number {n} twice: {loks} — a reading with this number is assigned to none of them (no placing, no self-witness; the RC guard does not see it as an obstacle in its own path). Change the address or the sender address, or set the locomotive to “no RailCom active”.',
  'RailCom-Nummer {n} trägt neben {loks} auch {lose} — in keinem Zug. Lesungen gehen an den Zug; steht eine dieser Loks wirklich auf der Anlage, Adresse ändern oder aufräumen (Karteileichen aus Scan oder Lesung?).':
    'RailCom number {n} is carried by {lose} besides {loks} — in no train. Readings go to the train; if one of these locomotives really stands on the layout, change the address or tidy up (dead entries from a scan or reading?).',
  // The short texts that take the place of a library's words for a failure's cause.
  'Zeitüberschreitung: keine Antwort in der erlaubten Zeit': 'time-out: no answer in the time allowed',
  'abgebrochen': 'cancelled',
  'Verbindung abgelehnt: die Gegenstelle nimmt keine Verbindung an': 'connection refused: the other side takes no connection',
  'keine Netzverbindung zur Gegenstelle': 'no network connection to the other side',
  'die Gegenstelle hat die Verbindung getrennt': 'the other side closed the connection',
  'die Verbindung wurde getrennt': 'the connection was broken',
  'die Gegenstelle hat eine leere Antwort geschickt': 'the other side sent an empty answer',
  'das Zertifikat der Gegenstelle ist abgelaufen': 'the other side’s certificate has expired',
  'das Zertifikat der Gegenstelle gilt noch nicht': 'the other side’s certificate is not valid yet',
  'das Zertifikat der Gegenstelle gehört zu einem anderen Namen': 'the other side’s certificate belongs to another name',
  'dem Zertifikat der Gegenstelle wird nicht vertraut': 'the other side’s certificate is not trusted',
  'den Namen der Gegenstelle gibt es nicht (Adresse prüfen)': 'the other side’s name does not exist (check the address)',
  'dort liegt ein Ordner, keine Datei': 'there is a folder, not a file',
  'ein Teil des Pfads ist eine Datei, kein Ordner': 'part of the path is a file, not a folder',
  'die Datei gibt es nicht': 'the file does not exist',
  'keine Berechtigung für die Datei': 'no permission for the file',
  'der Datenträger ist voll': 'the disk is full',
  // The notes of a version of the online backup: when it was made.
  'von Hand': 'by hand', 'beim Beenden': 'at quitting', 'beim Anlegen': 'at creation',
  'vor dem Holen einer anderen Anlage': 'before fetching another layout',
  'vor dem Öffnen einer anderen Anlage': 'before opening another layout', 'vor dem Laden': 'before loading',
  'vor einer neuen Anlage': 'before a new layout', 'vor dem Import': 'before the import',
  'Support-Anfrage': 'support request',
  'von Hand, bewusst über einen neueren Stand': 'by hand, deliberately over a newer state',
  'einem anderen Rechner': 'another computer',
  // The kinds of track parts without a name of their own ("Gerade #3").
  'Gerade': 'Straight', 'Kurve': 'Curve', 'Flexgleis': 'Flex track', 'Prellbock': 'Buffer stop',
  'Entkuppler': 'Uncoupler', 'Übergabe': 'Hand-over',
  // What the decoder expected and what came.
  'ja/nein (true/false)': 'yes/no (true/false)', 'eine ganze Zahl': 'a whole number',
  'eine ganze Zahl ab 0': 'a whole number from 0', 'eine Zahl': 'a number', 'einen Text': 'a text',
  'einen Base64-Text': 'a Base64 text', 'eine Liste': 'a list', 'ein Objekt': 'an object',
  'ja (true)': 'yes (true)', 'nein (false)': 'no (false)',
  'einen Feldnamen in Anführungszeichen': 'a field name in quotes', 'einen Text in Anführungszeichen': 'a text in quotes',
  'einen Wert (Zahl, Text in Anführungszeichen, true, false, null, Liste oder Objekt)':
    'a value (number, text in quotes, true, false, null, list or object)',
  'ein Text': 'a text', 'ein Wert': 'a value', 'das Ende': 'the end', 'das Ende des Inhalts': 'the end of the content',
  'ein unbekanntes Zeichen': 'an unknown character',
  'ein Text ohne schließendes Anführungszeichen': 'a text without closing quote',
  'der Inhalt endet zu früh': 'the content ends too early',
  'der Inhalt ist leer': 'the content is empty',
  'ein Nullzeichen (NUL) außerhalb eines Texts': 'a null character (NUL) outside a text',
  'zu tief verschachtelt (höchstens 1000 Ebenen)': 'nested too deeply (at most 1000 levels)',
  'ungültiger Inhalt': 'invalid content', 'ungültiges Zeichen': 'invalid character',
  'nach \\u müssen vier Hex-Ziffern folgen': '\\u must be followed by four hex digits',
  'unvollständige Zahl: nach „-“ fehlt eine Ziffer': 'incomplete number: a digit is missing after “-”',
  'unvollständige Zahl: nach „.“ fehlt eine Ziffer': 'incomplete number: a digit is missing after “.”',
  'unvollständige Zahl: nach dem Exponenten „e“ fehlt eine Ziffer': 'incomplete number: a digit is missing after the exponent “e”',
  'der Inhalt beginnt mit einer Byte-Reihenfolge-Markierung (BOM); bitte ohne BOM speichern':
    'the content begins with a byte order mark (BOM); please save without BOM',
  'kein gültiger Base64-Text': 'no valid Base64 text',
};

export const SAETZE = {
  ...PRUEFUNG,
  // Refusals of bad input and the answer of a handler that failed.
  'Interner Fehler: die Anfrage ließ sich nicht ausführen (Einzelheiten im Protokoll).':
    'Internal error: the request could not be carried out (details in the log).',
  // A whole list replaced from a window that had not seen the latest change (antwort.cpp).
  'Die Pinnadeln wurden inzwischen geändert (Stand {aktuell}, gelesen {gelesen}) — bitte neu laden und erneut versuchen.':
    'The pins were changed in the meantime (state {aktuell}, read {gelesen}) — please reload and try again.',
  'Es läuft bereits ein Fahrzeug-Import — bitte warten, bis er fertig ist.':
    'A vehicle import is already running — please wait until it has finished.',
  'Archiv-Inhalt zu groß (entpackt mehr als 30 MB)': 'Archive content too large (more than 30 MB unpacked)',
  // The creation of a turnout's switching command from its drive cable.
  '{weiche} hängt an keinem Operator — erst das Antriebskabel ziehen': '{weiche} hangs at no operator — draw the drive cable first',
  'das Modul am Kabel von {weiche} ist kein Operator des Pravik-Vortells':
    'the module at the cable of {weiche} is no operator of the Pravik-Vortell',
  'die Bus-Bestückung des Pravik-Vortells ist noch nicht gelesen — erst verbinden':
    'the bus equipment of the Pravik-Vortell has not been read yet — connect first',
  'der Pravik-Vortell kennt die Art {art} (Artikel {nr}) nicht': 'the Pravik-Vortell does not know the type {art} (article {nr})',
  '{art} braucht {n} Ausgänge ab {wo} — so viele hat das Modul dort nicht mehr':
    '{art} needs {n} outputs from {wo} — the module no longer has that many there',
  'auf {wo} liegt schon ein Kommando': 'there already is a command on {wo}',
  'keine freie Kommando-Adresse mehr (alle 256 belegt)': 'no free command address left (all 256 in use)',
  'Weiche {weiche} steht nicht im Plan': 'Turnout {weiche} is not in the plan', 'Weiche fehlt': 'Turnout missing',
  'Gerät kann keine Kommandos anlegen': 'The device cannot create commands',
  // Logos on the track plan.
  'Diese Anlage trägt schon {n} Logos — mehr nimmt der Sirdal nicht an.':
    'This layout already carries {n} logos — the Sirdal takes no more.',
  'Alle Logos dieser Anlage zusammen dürfen höchstens 3 MB groß sein — sie reisen mit jeder Online-Sicherung mit.':
    'All logos of this layout together may be at most 3 MB — they travel with every online backup.',
  'Die Bilddatei ist zu groß (höchstens 8 MB).': 'The picture file is too large (at most 8 MB).',
  'Das Bild ließ sich nicht lesen (erwartet: PNG, JPEG oder GIF).': 'The picture could not be read (expected: PNG, JPEG or GIF).',
  'Das Bild ist zu groß ({breite} × {hoehe} Bildpunkte, höchstens 16 Millionen).':
    'The picture is too large ({breite} × {hoehe} pixels, at most 16 million).',
  'Ungültige Bild-Kennung.': 'Invalid picture id.', 'Dieses Bild gehört nicht zur offenen Anlage.': 'This picture does not belong to the open layout.',
  'Fenstergröße {groesse} abgelehnt: ein Bus-Modul vom Typ {typ} fasst höchstens {max} Byte Firmware (ab Adresse 0)':
    'Window size {groesse} refused: a bus module of type {typ} holds at most {max} bytes of firmware (from address 0)',
  'Ungültige Interface-ID {id} — erlaubt sind Buchstaben, Ziffern, „_“ und „-“ (höchstens {max} Zeichen).':
    'Invalid interface ID {id} — letters, digits, “_” and “-” are allowed (at most {max} characters).',
  'Der Modellzeit-Master muss ein Gerät dieser Anlage sein (leer: automatische Wahl, sonst die eigene Uhr).':
    'The model time master must be a device of this layout (empty: automatic choice, otherwise the own clock).',
  'Block-ID enthält Steuerzeichen': 'The block ID contains control characters',
  // A refused booking whose way another train stands on or still has booked (erklaerung.cpp).
  'von {von} aus ist {ziel} gerade nicht erreichbar — auf {weiche} steht noch {zug}; sobald {zug} weiterfährt, ist der Weg frei':
    'from {von}, {ziel} cannot be reached at the moment — {zug} still stands on {weiche}; once {zug} drives on, the way is free',
  'von {von} aus ist {ziel} gerade nicht erreichbar — in {block} steht noch {zug}; sobald {zug} weiterfährt, ist der Weg frei':
    'from {von}, {ziel} cannot be reached at the moment — {zug} still stands in {block}; once {zug} drives on, the way is free',
  'von {von} aus ist {ziel} gerade nicht erreichbar — {weiche} ist noch für {zug} gebucht (das Heck steht darauf); sobald {zug} weiterfährt, ist der Weg frei':
    'from {von}, {ziel} cannot be reached at the moment — {weiche} is still booked for {zug} (its tail stands on it); once {zug} drives on, the way is free',
  'von {von} aus ist {ziel} gerade nicht erreichbar — {weiche} ist noch für {zug} gebucht; sobald {zug} weiterfährt, ist der Weg frei':
    'from {von}, {ziel} cannot be reached at the moment — {weiche} is still booked for {zug}; once {zug} drives on, the way is free',
  // The logbook's recurring entries: a station's connection and the track power it reports.
  'verbunden.': 'connected.',
  'Verbindung getrennt.': 'Connection closed.',
  'kein Grund gemeldet': 'no reason given',
  'UNERWARTET OFFLINE — {grund}. Der Sirdal schaltet nicht von selbst wieder ein: ein selbsttätig onlinegeschaltetes Gerät könnte Loks losfahren lassen.':
    'UNEXPECTEDLY OFFLINE — {grund}. The Sirdal does not switch it back on by itself: a device brought online on its own could set locomotives moving.',
  'Fahrstrom EIN — von der Zentrale gemeldet.': 'Track power ON — reported by the command station.',
  'Fahrstrom AUS — von der Zentrale gemeldet.': 'Track power OFF — reported by the command station.',
  'Fahrstrom AUS — die Booster sind stromlos.': 'Track power OFF — the boosters are without power.',
  'KURZSCHLUSS am Gleis — die Zentrale hat den Fahrstrom abgeschaltet. Die virtuelle Fahrt hält mit an.':
    'SHORT CIRCUIT on the track — the command station has switched off track power. The virtual run stops with it.',
  'Nothalt an der Zentrale — alle Loks stehen.': 'Emergency stop at the command station — all locomotives stand still.',
  'Hauptschalter EIN: nicht eingeschaltet — {fehler}': 'Main switch ON: not switched on — {fehler}',
  'Not-AUS: NICHT abgeschaltet — {fehler}': 'Emergency OFF: NOT switched off — {fehler}',
  'Update abgebrochen — {grund}': 'Update cancelled — {grund}',
  // The logbook's one-off entries of driving, routes, the automatic, calibration and the curves,
  // with the pieces they are glued from.
  'fährt nach {block} — {grund}.': 'drives to {block} — {grund}.',
  '{grund} — ACHTUNG: das Ziel liegt HINTER dem Zug, er wendet dafür': '{grund} — NOTE: the target lies BEHIND the train, it reverses for it',
  'nächster Bahnsteig ({bahnhof})': 'next platform ({bahnhof})',
  'Abstellgleis in {bahnhof} — kein Bahnsteig frei': 'siding in {bahnhof} — no platform free',
  'Durchfahrtsgleis in {bahnhof} — kein Bahnsteig nimmt diesen Zug': 'through track in {bahnhof} — no platform takes this train',
  'Bahnsteig in {bahnhof} — gewürfelt unter {n} Zielen': 'platform in {bahnhof} — drawn among {n} targets',
  'Streckenblock erlaubt — {n} Blöcke voraus': 'line block allowed — {n} blocks ahead',
  'Streckenblock erlaubt — nur ein knapper Halteplatz ({n} Blöcke voraus)': 'line block allowed — only a tight stop room ({n} blocks ahead)',
  'kein Bahnhofsgleis in Reichweite — Streckenblock {n} Blöcke voraus': 'no station track within reach — line block {n} blocks ahead',
  'kein Bahnhofsgleis in Reichweite — nur ein knapper Halteplatz ({n} Blöcke voraus)':
    'no station track within reach — only a tight stop room ({n} blocks ahead)',
  'kein Bahnhofsgleis wird frei — nach der Wartezeit Streckenblock {n} Blöcke voraus':
    'no station track comes free — after the waiting time a line block {n} blocks ahead',
  'kein Bahnhofsgleis wird frei — nach der Wartezeit nur ein knapper Halteplatz ({n} Blöcke voraus)':
    'no station track comes free — after the waiting time only a tight stop room ({n} blocks ahead)',
  'Stumpfgleis, kehrt dort um': 'dead-end track, reverses there',
  'zurück ins Stumpfgleis, kehrt dort um': 'back into the dead-end track, reverses there',
  'Stumpfgleis in {bahnhof}, kehrt dort um': 'dead-end track in {bahnhof}, reverses there',
  'zurück ins Stumpfgleis in {bahnhof}, kehrt dort um': 'back into the dead-end track in {bahnhof}, reverses there',
  'über die Kehrschleife zurück in denselben Block — sonst ist kein Ziel frei':
    'through the reversing loop back into the same block — no other target is free',
  'vorwärts nichts erreichbar, {block} erlaubt ↩': 'nothing reachable forwards, {block} allows ↩',
  'in {block} ausgewürfelt ({p} %)': 'drawn in {block} ({p} %)',
  'Heimfahrt 🏠': 'Home run 🏠',
  'rückt im Gleis nach (Schattenbahnhof)': 'moves up on the track (fiddle yard)',
  'Fahrt zu Ende — aufs Heimatgleis': 'run over — to the home track',
  'Fahrt zu Ende — in {bahnhof}': 'run over — into {bahnhof}',
  'Wegpunkt {n} von {m}': 'waypoint {n} of {m}',
  'Eich-Tour: Stumpfgleis braucht noch eine RC-Lesung': 'Calibration tour: the dead-end track still needs an RC reading',
  'Eich-Tour: dieser Block braucht noch Messung/RC': 'Calibration tour: this block still needs a measurement/RC',
  'Eich-Tour: Block {block} braucht noch Messung/RC — fährt hindurch, Halt erst dahinter':
    'Calibration tour: block {block} still needs a measurement/RC — drives through it, stops only behind it',
  'fährt ohne Halt weiter bis {bis}, statt in {block} anzuhalten.': 'drives on without a stop to {bis} instead of stopping in {block}.',
  'wartet: {grund}. {weiter}': 'waits: {grund}. {weiter}',
  'wartet: {grund}': 'waits: {grund}',
  'Fahrstraße hält noch die Weichen unter dem Zug — eine neue erst, wenn er an ihrem Ende steht oder sie verlassen hat. ✋ gibt den Weg voraus frei; ✋ noch einmal im Stand gibt auch die Weichen unter dem Zug frei.':
    'The route still holds the turnouts under the train — a new one only once it stands at its end or has left it. ✋ releases the way ahead; ✋ once more at a standstill also releases the turnouts under the train.',
  'eingelagert in {block} ({bahnhof}) — schläft, bis Rotation oder Bediener ihn wecken':
    'stored in {block} ({bahnhof}) — sleeps until the rotation or the operator wakes it',
  'hält im hinteren Glied {block} ({bahnhof}) — rückt nach, sobald {vorn} frei ist':
    'stops in the rear section {block} ({bahnhof}) — moves up as soon as {vorn} is free',
  'arbeitet wieder — {zug} wurde dort losgeschickt': 'works again — {zug} was sent off there',
  'arbeitet wieder — Betrieb dort aufgenommen': 'works again — operation taken up there',
  'Rotation ruht in den Schattenbahnhöfen — bis du dort einen Zug losschickst':
    'The rotation rests in the fiddle yards — until you send off a train there',
  'bleibt in {block} stehen — kein Heimatgleis, 🏠 Heimfahren; weiter mit dem Abfahr-Pfeil':
    'stays in {block} — no home track, 🏠 home run; go on with the departure arrow',
  '{zug} hält in {block}, ist dafür aber {cm} cm zu lang. Das Heck steht im Verbindungsweg — die Weichen dahinter lassen sich nicht mehr sicher schalten.':
    '{zug} stops in {block} but is {cm} cm too long for it. The tail stands in the connecting way — the turnouts behind it can no longer be switched safely.',
  'Rotation steht: {frei} von {gesamt} Gleisen frei (Soll {soll}) — {grund}': 'Rotation stands still: {frei} of {gesamt} tracks free (target {soll}) — {grund}',
  'kein erreichbares Ziel für {zuege} — Ausfahrt gesperrt oder alles belegt?': 'no reachable target for {zuege} — exit locked or everything occupied?',
  'Platz machen für {wartend} geht nicht — kein erreichbares Ziel für {zuege}': 'Making room for {wartend} is not possible — no reachable target for {zuege}',
  'Platz machen wartet — {gleis} meldet frei, ist aber noch gebucht. {wer} wartet vor dem Bahnhof. Fahrstraße freigeben, wenn sie nicht mehr gebraucht wird.':
    'Making room waits — {gleis} reports free but is still booked. {wer} waits before the station. Release the route when it is no longer needed.',
  'Platz machen wartet — {gleis} meldet frei, ist aber noch für {zug} gebucht. {wer} wartet vor dem Bahnhof. Fahrstraße freigeben, wenn sie nicht mehr gebraucht wird.':
    'Making room waits — {gleis} reports free but is still booked for {zug}. {wer} waits before the station. Release the route when it is no longer needed.',
  'am Ziel angekommen — Fahrstraße freigegeben': 'arrived at the target — route released',
  'am Ziel angekommen (von Hand gefahren) — Fahrstraße freigegeben': 'arrived at the target (driven by hand) — route released',
  'am Ziel angekommen — das Heck steht noch über den Weichen, die Fahrstraße bleibt gebucht':
    'arrived at the target — the tail still stands over the turnouts, the route stays booked',
  'Die Fahrstraße führt nach hinten — der Zug wurde im Stand gedreht. Du fährst jetzt VORWÄRTS auf die Straße.':
    'The route leads backwards — the train was turned at a standstill. You now drive FORWARDS onto the route.',
  'Die Lok wurde gedreht, aber Dravo-Talvor sieht die neue Fahrtrichtung nicht — die Fahrstraße führt weiter über das Heck. Bitte den Zug mit ⟳ drehen oder neu aufstellen. Tragen mehrere Loks dieselbe Adresse?':
    'The locomotive was turned, but Dravo-Talvor does not see the new direction — the route still leads over the tail. Please turn the train with ⟳ or place it anew. Do several locomotives carry the same address?',
  'Die gelegte Fahrstraße nach {block} wurde nicht angetreten und ist nach {s} Sekunden wieder freigegeben — sie hätte sonst die Blöcke für alle anderen gehalten. Abfahr-Pfeil drücken, dann wird eine neue gelegt.':
    'The route set to {block} was not started and has been released after {s} seconds — it would otherwise have held the blocks from everyone else. Press the departure arrow and a new one is set.',
  'Fahrstraße von „{zug}“ ({weg}) hat keinen Zug mehr im Projekt — vorher nachsehen, ob der Zug noch auf den Weichen steht, dann von Hand freigeben.':
    'The route of “{zug}” ({weg}) has no train in the project any more — first check whether the train still stands on the turnouts, then release it by hand.',
  'Fahrstraße auf Wunsch des Bedieners ganz freigegeben (der Zug stand noch auf {bloecke}).':
    'Route released completely at the operator’s request (the train still stood on {bloecke}).',
  'Fahrstraße freigegeben — was unter dem Zug liegt ({n} Abschnitt(e) mit ihren Weichen), bleibt gebucht, bis er es verlassen hat.':
    'Route released — what lies under the train ({n} section(s) with their turnouts) stays booked until it has left it.',
  '{zug} stand {s} s mit gebuchter, aber nie freigegebener Strecke ({teile}). Der Sirdal hat die Buchung zurückgenommen und versucht es neu.':
    '{zug} stood {s} s with a booked but never released stretch ({teile}). The Sirdal has taken the booking back and tries again.',
  'Unter dem eigenen Zug: {weichen} — für diese Fahrt müsste umgestellt werden. Erst ganz in {block} hineinfahren, dann neu buchen.':
    'Under the train itself: {weichen} — this run would need them switched. First drive fully into {block}, then book again.',
  // Exits refused, each with its block's name before its reason (see sprache.js).
  'kann nicht abfahren — {ausfahrten}': 'cannot depart — {ausfahrten}',
  // The reasons an exit gives beyond the words of a blocked way.
  'gesperrt für {wer} (Regel am Block)': 'closed to {wer} (rule of the block)',
  'Richtung hier nicht erlaubt für {wer} (Regel am Block)': 'direction not allowed here for {wer} (rule of the block)',
  'Richtung hier nicht erlaubt (Einbahn/Gattung/⚡)': 'direction not allowed here (one-way/category/⚡)',
  '⚡ nicht elektrifiziert': '⚡ not electrified', 'Bahnhofs-Regel': 'station rule',
  'der Bahnhof ist gesperrt (Modus „Sperre“) — für jeden Zug': 'the station is locked (mode “Lock”) — for every train',
  '{bahnhof} ist gesperrt (Modus „Sperre“) — für jeden Zug': '{bahnhof} is locked (mode “Lock”) — for every train',
  'der Bahnhof lässt die Gattung {gattung} nicht ein (🚫 mit Zugang „Einfahrt“)':
    'the station does not let the category {gattung} in (🚫 with access “Entry”)',
  '{bahnhof} lässt die Gattung {gattung} nicht ein (🚫 mit Zugang „Einfahrt“)':
    '{bahnhof} does not let the category {gattung} in (🚫 with access “Entry”)',
  'Schattenbahnhof {bahnhof} ist für die Gattung {gattung} gesperrt 🚫 — hindurch ginge es nur über ein Durchfahrtsgleis, und {block} ist keins':
    'Fiddle yard {bahnhof} is closed to the category {gattung} 🚫 — the only way through would be a through track, and {block} is none',
  'in Fahrtrichtung endet das Gleis': 'the track ends in the direction of travel',
  'Fahrzeug-Regel in „{block}“: {grund}': 'Vehicle rule in “{block}”: {grund}',
  'Abfahr-Pfeil: {grund}. Der Zug wartet und versucht es weiter — STOP hebt die Pfeilrichtung auf.':
    'Departure arrow: {grund}. The train waits and keeps trying — STOP cancels the arrow’s direction.',
  'Der Richtungswechsel für den Abfahr-Pfeil wurde nicht bestätigt (Senden an die Zentrale gescheitert?) — der Zug fährt nicht los: Fahrtrichtung prüfen (⇄) und den Pfeil neu wählen':
    'The change of direction for the departure arrow was not confirmed (sending to the command station failed?) — the train does not start: check the direction (⇄) and choose the arrow again',
  'Die Fahrtrichtung wurde nach dem Abfahr-Pfeil anders gestellt — der Zug fährt nicht los: den Pfeil neu wählen':
    'The direction was changed after the departure arrow — the train does not start: choose the arrow again',
  'Fahrtrichtung gewechselt: die Lok fährt jetzt vorwärts. Der Zug bleibt, wie er steht — nur die Ausfahrt wechselt auf das andere Ende.':
    'Direction changed: the locomotive now runs forwards. The train stays as it stands — only the exit changes to the other end.',
  'Fahrtrichtung gewechselt: die Lok fährt jetzt rückwärts. Der Zug bleibt, wie er steht — nur die Ausfahrt wechselt auf das andere Ende.':
    'Direction changed: the locomotive now runs in reverse. The train stays as it stands — only the exit changes to the other end.',
  'Aufgesetzt: {zug} ({lang} cm) passt in {block} ({blockCm} cm) nur ohne die Schutzstrecke ({schutz} cm) — hält er dort, bleibt sein Heck auf {weichen}; es fehlen {fehlt} cm.':
    'Placed: {zug} ({lang} cm) fits into {block} ({blockCm} cm) only without the safety distance ({schutz} cm) — if it stops there, its tail stays on {weichen}; {fehlt} cm are missing.',
  'Aufgesetzt: {zug} ({lang} cm) ist länger als {block} ({blockCm} cm) — er ragt über das Blockende hinaus; was daneben liegt, kann er belegen.':
    'Placed: {zug} ({lang} cm) is longer than {block} ({blockCm} cm) — it reaches beyond the end of the block; it may occupy what lies next to it.',
  'stand in {block} — diesen Block gibt es im Gleisplan nicht mehr. Zug ins Depot genommen; bitte die Lok von Hand suchen und neu aufsetzen.':
    'stood in {block} — this block is no longer in the track plan. Train taken into the depot; please find the locomotive by hand and place it anew.',
  'stand bei {cm} cm in {block} — der Block ist nur noch {lang} cm lang. Position auf das Blockende geklemmt; der nächste Melder richtet sie neu aus.':
    'stood at {cm} cm in {block} — the block is only {lang} cm long now. Position clamped to the end of the block; the next sensor sets it right.',
  'stand laut Speicher bei {alt} cm in {block} — dieser Melder ist aber dunkel. Position auf {wie} gesetzt ({cm} cm). Wurde die Lok verschoben, während Dravo-Talvor aus war?':
    'stood at {alt} cm in {block} as saved — but this sensor is dark. Position set to {wie} ({cm} cm). Was the locomotive moved while Dravo-Talvor was off?',
  // The place taken from the lit sensors: the middle of one, the border between two.
  ...Object.fromEntries([['Mitte von Melder {melder}', 'the middle of sensor {melder}'], ['Grenze {melder}/{bis}', 'the border {melder}/{bis}']].map(([de, en]) => [
    `stand laut Speicher bei {alt} cm in {block} — dieser Melder ist aber dunkel. Position auf ${de} gesetzt ({cm} cm). Wurde die Lok verschoben, während Dravo-Talvor aus war?`,
    `stood at {alt} cm in {block} as saved — but this sensor is dark. Position set to ${en} ({cm} cm). Was the locomotive moved while Dravo-Talvor was off?`])),
  '{block} meldet sich belegt, aber dorthin führt gerade kein Weg: {grund}. Der Zug wird NICHT nach {block} vorgerückt.':
    '{block} reports occupied, but no way leads there at the moment: {grund}. The train is NOT moved up into {block}.',
  '{block} meldet sich belegt, aber {grund}. Der Zug wird NICHT nach {block} vorgerückt — das sieht nach einem flatternden Belegtmelder aus.':
    '{block} reports occupied, but {grund}. The train is NOT moved up into {block} — that looks like a flickering occupancy sensor.',
  'Vorrücken nach {block} nachgeholt: der Weichen-Zeuge hatte verspätet ausgelöst (oder der alte Block wurde frei) — bitte den Melder an dieser Weiche im Blick behalten.':
    'Moved up into {block} afterwards: the turnout witness had fired late (or the old block came free) — please keep an eye on the sensor at this turnout.',
  'meldet unter {zug} ihre Endlage nicht mehr — Zug sofort angehalten, Automatik aus. Weiche prüfen, dann neu abfahren.':
    'no longer reports its end position under {zug} — train stopped at once, automatic off. Check the turnout, then depart again.',
  'meldet unter {zug} ihre Endlage nicht mehr — bitte sofort prüfen.': 'no longer reports its end position under {zug} — please check at once.',
  'wurde unter {zug} von außen umgestellt ({quelle}) — Zug sofort angehalten, Automatik aus. Weiche prüfen, dann neu abfahren.':
    'was switched from outside under {zug} ({quelle}) — train stopped at once, automatic off. Check the turnout, then depart again.',
  'wurde unter {zug} von außen umgestellt ({quelle}) — bitte sofort prüfen.': 'was switched from outside under {zug} ({quelle}) — please check at once.',
  'hält vor {weiche} — sie meldet ihre Endlage nicht. Die Fahrstraße bleibt gebucht; weiter geht es, sobald die Endlage wieder gemeldet wird.':
    'stops before {weiche} — it does not report its end position. The route stays booked; it goes on as soon as the end position is reported again.',
  'hält vor {weiche} — sie wurde von außen umgestellt. Die Fahrstraße bleibt gebucht; weiter geht es, sobald sie wieder in der gebuchten Lage liegt (von Hand zurückstellen).':
    'stops before {weiche} — it was switched from outside. The route stays booked; it goes on as soon as it lies in the booked position again (switch it back by hand).',
  '{weichen} liegt wieder richtig — die Fahrt geht weiter.': '{weichen} lies right again — the run goes on.',
  'Weichen-Wache (abgeschaltet): Weichen-Melder {melder} an der Fenster-Grenze meldet BELEGT — {grund} — KEIN automatischer Halt.':
    'Turnout watch (switched off): turnout sensor {melder} at the window’s edge reports OCCUPIED — {grund} — NO automatic stop.',
  'REISSLEINE {zug}: kein Halt möglich — der Zug hat keine Lok ({grund}).': 'EMERGENCY CORD {zug}: no stop possible — the train has no locomotive ({grund}).',
  'REISSLEINE: {grund}': 'EMERGENCY CORD: {grund}',
  'Rückmelde-Zentrale meldet wieder — Sperre aufgehoben.': 'The feedback station reports again — the lock is lifted.',
  'reagiert nicht mehr und der eigene Block-Melder ist DUNKEL — Verdacht: stromlos liegengeblieben (Weichen-Herzstück?). Bitte anschieben/aufgleisen; die Tour fährt dann weiter.':
    'no longer responds and its own block sensor is DARK — suspected: stalled without power (turnout frog?). Please push it or put it back on the rails; the tour then drives on.',
  'RailCom liest {zug} in {block} anders herum als vorhergesagt (gelesen: Ausfahrt {grund}, erwartet: Ausfahrt {weiter}). Der Zug wird NICHT gedreht. Wahrscheinlich eine unbemerkte Kehrschleifen-Durchfahrt oder die Lok wurde von Hand umgesetzt.':
    'RailCom reads {zug} in {block} the other way round than predicted (read: exit {grund}, expected: exit {weiter}). The train is NOT turned. Probably an unnoticed run through a reversing loop, or the locomotive was moved by hand.',
  'RailCom liest {zug} in {block} anders herum als aufgestellt (gelesen: Ausfahrt {grund}, aufgestellt: Ausfahrt {weiter}). Der Zug wird NICHT gedreht. Steht er wirklich anders herum: mit ⟳ drehen oder ins Depot und neu aufsetzen lassen — ist der Melder falsch gepolt, hilft die Eichfahrt.':
    'RailCom reads {zug} in {block} the other way round than placed (read: exit {grund}, placed: exit {weiter}). The train is NOT turned. If it really stands the other way round: turn it with ⟳ or have it taken into the depot and placed anew — if the sensor is wired the wrong way round, the calibration run helps.',
  'Richtung {bloecke}': 'towards {bloecke}', 'zum Gleisende': 'to the end of the track', 'unbekannt': 'unknown',
  // How a train's direction came about, at the debug level.
  'RICHTUNG (Start): {grund}': 'DIRECTION (start): {grund}', 'RICHTUNG (Aufstellen/⟳): {grund}': 'DIRECTION (placing/⟳): {grund}',
  'RICHTUNG (Lok-Richtung): {grund}': 'DIRECTION (locomotive direction): {grund}', 'RICHTUNG (RailCom): {grund}': 'DIRECTION (RailCom): {grund}',
  'RICHTUNG (RailCom ohne Richtung): {grund}': 'DIRECTION (RailCom without direction): {grund}',
  'gespeicherter Stand: {block}, Ausfahrt {grund}, Lok vorwärts': 'saved state: {block}, exit {grund}, locomotive forwards',
  'gespeicherter Stand: {block}, Ausfahrt {grund}, Lok rückwärts': 'saved state: {block}, exit {grund}, locomotive in reverse',
  '{block}: Ausfahrt jetzt {grund} statt {weiter}': '{block}: exit now {grund} instead of {weiter}',
  'Lok vorwärts → rückwärts: Ausfahrt jetzt {grund} statt {weiter}': 'Locomotive forwards → in reverse: exit now {grund} instead of {weiter}',
  'Lok rückwärts → vorwärts: Ausfahrt jetzt {grund} statt {weiter}': 'Locomotive in reverse → forwards: exit now {grund} instead of {weiter}',
  'aufgesetzt in {block}, Ausfahrt {grund} (vorher {alt}, Ausfahrt {weiter}), Lok vorwärts':
    'placed in {block}, exit {grund} (before {alt}, exit {weiter}), locomotive forwards',
  'aufgesetzt in {block}, Ausfahrt {grund} (vorher {alt}, Ausfahrt {weiter}), Lok rückwärts':
    'placed in {block}, exit {grund} (before {alt}, exit {weiter}), locomotive in reverse',
  'per RailCom von {von} nach {nach} umgesetzt: der Melder unter dem Zug war über {dauer} frei, Adresse {n} meldete sich stabil in {block} ({grund}).':
    'moved from {von} to {nach} by RailCom: the sensor under the train was free for over {dauer}, address {n} reported steadily in {block} ({grund}).',
  'Richtung aus RC: Ende {n}': 'direction from RC: end {n}', 'Richtung eicht die erste Fahrt': 'the first run calibrates the direction',
  'meldet auf bestätigtem Block {block} die Gegenrichtung — RC-Richtung der Lok prüfen (vermutlich invertiert)':
    'reports the opposite direction on confirmed block {block} — check the locomotive’s RC direction (probably inverted)',
  'RC-Richtung automatisch geeicht (normal) — aus der Fahrt gelernt': 'RC direction calibrated automatically (normal) — learnt from the run',
  'RC-Richtung automatisch geeicht (invertiert) — aus der Fahrt gelernt': 'RC direction calibrated automatically (inverted) — learnt from the run',
  'Lok {n} meldet wiederholt die Gegenrichtung — die automatische RC-Eichung ist AUS, nichts wurde geändert. RC-Richtung des Blocks im Inspektor prüfen.':
    'Locomotive {n} repeatedly reports the opposite direction — the automatic RC calibration is OFF, nothing was changed. Check the block’s RC direction in the inspector.',
  'RC-Richtung geeicht (normal) — Eichfahrt mit Referenz-Lok': 'RC direction calibrated (normal) — calibration run with the reference locomotive',
  'RC-Richtung geeicht (invertiert) — Eichfahrt mit Referenz-Lok': 'RC direction calibrated (inverted) — calibration run with the reference locomotive',
  'RC-Wächter STOPP ({rcart}): {grund}': 'RC guard STOP ({rcart}): {grund}', 'RC-Wächter STOPP: {grund}': 'RC guard STOP: {grund}',
  'RC-Wächter ({rcart}): {grund}': 'RC guard ({rcart}): {grund}', 'RC-Wächter: {grund}': 'RC guard: {grund}',
  // The kinds of a RailCom guard's finding.
  'Melder nicht im Plan': 'sensor not in the plan', 'Falschfahrt': 'wrong run', 'unerreichbarer Melder': 'unreachable sensor',
  'unbekannte Adresse': 'unknown address', 'unter dem Zug': 'under the train', 'Nachbarzug': 'neighbouring train',
  'Doppelnummer': 'shared number', 'fremde Lok': 'foreign locomotive', 'Ankunft': 'arrival',
  // The guard's findings by where the sensor lies: in a booked block, on a turnout of the booked
  // route (the sensor after the turnout's name), on a bare sensor of the booked route.
  ...Object.fromEntries([
    ['Unbekannte Adresse {n} neu ', ' ({weiter}) — KEIN Stopp: diese Adresse gibt es im Projekt nicht (weder Lok noch Wagen). RailCom-Kanal 1 liest regelmäßig Adressen, die es nicht gibt; ein Fahrzeug, das der Plan nicht kennt, kann auch nicht fahren',
     'Unknown address {n} newly ', ' ({weiter}) — NO stop: this address does not exist in the project (neither a locomotive nor a wagon). RailCom channel 1 regularly reads addresses that do not exist; a vehicle the plan does not know cannot drive either'],
    ['Adresse {lok} neu ', ' ({weiter}) — KEIN Stopp: dieser Melder liegt unter dem Zug selbst, dort ist kein Platz für ein fremdes Fahrzeug',
     'Address {lok} newly ', ' ({weiter}) — NO stop: this sensor lies under the train itself, there is no room for a foreign vehicle'],
    ['Nummer {lok} neu ', ' ({weiter}) — KEIN Stopp: Doppelnummer, diese RailCom-Nummer tragen mehrere Loks, darunter eine dieses Zuges; ob es die eigene Lok oder ein Hindernis ist, lässt sich nicht unterscheiden (Adresse oder Senderadresse ändern)',
     'Number {lok} newly ', ' ({weiter}) — NO stop: shared number, several locomotives carry this RailCom number, one of them of this train; whether it is the own locomotive or an obstacle cannot be told apart (change the address or the sender address)'],
    ['Fremde Lok {lok} neu ', ' ({weiter}) — Hindernis voraus', 'Foreign locomotive {lok} newly ', ' ({weiter}) — obstacle ahead'],
    ['Fremde Lok {lok} neu ', ' ({weiter}) — KEIN Stopp: die Belegtmeldung kam praktisch zeitgleich, das ist die Ankunft des Zuges selbst und damit eine Fehllesung von RailCom-Kanal 1',
     'Foreign locomotive {lok} newly ', ' ({weiter}) — NO stop: the occupancy report came practically at the same time, that is the arrival of the train itself and so a misreading of RailCom channel 1'],
  ].flatMap(([de, deRest, en, enRest]) => [
    ['in „{block}“ (gebuchter Block)', 'in “{block}” (booked block)'],
    ['auf Weiche {weiche} (Melder {melder}) der gebuchten Straße', 'on turnout {weiche} (sensor {melder}) of the booked route'],
    ['auf Melder {melder} der gebuchten Straße', 'on sensor {melder} of the booked route'],
  ].map(([deWo, enWo]) => [de + deWo + deRest, en + enWo + enRest]))),
  // A neighbour's own route over the sensor: over a turnout by name or its own turnout, the
  // sensor after my turnout's name or bare.
  ...Object.fromEntries([['Weiche {weiche}', 'turnout {weiche}'], ['seine eigene Weiche', 'its own turnout']].flatMap(([deW, enW]) =>
    [['Weiche {meine} (Melder {melder})', 'turnout {meine} (sensor {melder})'], ['Melder {melder}', 'sensor {melder}']].map(([deM, enM]) => [
      `Lok {lok} neu auf Melder {melder} ({weiter}) — KEIN Stopp: der Zug „{zug}“ fährt dort über ${deW} seine eigene Fahrstraße; der Melder bedient ein Weichenfeld (meine Weiche dort: ${deM}), die Weichen selbst sind getrennt reserviert`,
      `Locomotive {lok} newly on sensor {melder} ({weiter}) — NO stop: the train “{zug}” runs its own route there over ${enW}; the sensor serves a turnout field (my turnout there: ${enM}), the turnouts themselves are booked separately`]))),
  // A sensor out of reach or in no part of the plan, with the blocks it belongs to.
  'Lok {lok} funkt auf Melder {melder} („{namen}“) — dort kann der Zug nicht sein (freier Melder dazwischen oder zu weit weg). Sieht nach einer RailCom-Fehllesung aus (Kanal 2); KEIN Stopp. Häuft sich das an derselben Stelle, lohnt ein Blick auf Melder und Decoder.':
    'Locomotive {lok} transmits on sensor {melder} (“{namen}”) — the train cannot be there (a free sensor in between or too far away). Looks like a RailCom misreading (channel 2); NO stop. If it happens again and again at the same spot, look at the sensor and the decoder.',
  'Lok {lok} funkt auf Melder {melder} — dort kann der Zug nicht sein (freier Melder dazwischen oder zu weit weg). Sieht nach einer RailCom-Fehllesung aus (Kanal 2); KEIN Stopp. Häuft sich das an derselben Stelle, lohnt ein Blick auf Melder und Decoder.':
    'Locomotive {lok} transmits on sensor {melder} — the train cannot be there (a free sensor in between or too far away). Looks like a RailCom misreading (channel 2); NO stop. If it happens again and again at the same spot, look at the sensor and the decoder.',
  'Lok {lok} funkt unerwartet auf Melder {melder} („{namen}“) — Falschfahrt/Weiche prüfen':
    'Locomotive {lok} transmits unexpectedly on sensor {melder} (“{namen}”) — check for a wrong run or the turnout',
  'Lok {lok} funkt auf Melder {melder} — dieser Melder ist im Gleisplan NIRGENDS zugeordnet (kein Block, keine Weiche, kein Verbindungsgleis). Das ist keine Falschfahrt: der Sirdal kann daraus nicht schließen, wo der Zug steht, und hält ihn deshalb NICHT an. Abschnitt eintragen oder Melder auflegen.':
    'Locomotive {lok} transmits on sensor {melder} — this sensor is assigned NOWHERE in the track plan (no block, no turnout, no connecting track). This is no wrong run: the Sirdal cannot tell from it where the train stands and therefore does NOT stop it. Enter the section or assign the sensor.',
  'Strecke {von}→{nach} wirkt wie ~{cm} cm statt eingetragener {soll} cm — Länge prüfen (Eichfahrt). Die Lok ist eingemessen; diese Messung zählt nicht gegen sie, die Fahrt geht normal weiter.':
    'The stretch {von}→{nach} acts like ~{cm} cm instead of the entered {soll} cm — check the length (calibration run). The locomotive is calibrated; this measurement does not count against it, the run goes on normally.',
  'Messung auf {von}→{nach} verworfen: {v} cm/s bei Fahrstufe {stufe}, die Nachbarstufen liegen bei {unten}–{oben}. So ein Sprung ist fast immer eine verrutschte Melder-Zeit — die Kennlinie bleibt sauber, die Fahrt geht normal weiter.':
    'Measurement on {von}→{nach} discarded: {v} cm/s at speed step {stufe}, the neighbouring steps lie at {unten}–{oben}. Such a jump is nearly always a slipped sensor time — the speed curve stays clean, the run goes on normally.',
  'misst seine unteren Fahrstufen und fährt dafür absichtlich langsam — je Block eine Stufe tiefer, jetzt Fahrstufe {n}':
    'measures its lower speed steps and drives slowly on purpose for it — one step lower per block, now speed step {n}',
  'untere Fahrstufen gemessen bis Fahrstufe {n} — fährt wieder im normalen Tempo': 'lower speed steps measured up to speed step {n} — drives at normal speed again',
  'GESTARTET — {n} Stufen in gewählter Reihenfolge, je hin und zurück (getrennt gespeichert), Tachrin Adresse {adresse}. Die Lok pendelt durchs Messtor.':
    'STARTED — {n} steps in the chosen order, each there and back (saved separately), Tachrin address {adresse}. The locomotive shuttles through the measuring gate.',
  'GESTARTET — {n} Stufen in gewählter Reihenfolge, je hin und zurück (getrennt gespeichert), Tachrin Adresse {adresse}. Die Lok pendelt durchs Messtor. Zug "{zug}" ist aufgestellt und folgt dem Pendel im Gleisbild.':
    'STARTED — {n} steps in the chosen order, each there and back (saved separately), Tachrin address {adresse}. The locomotive shuttles through the measuring gate. Train "{zug}" is placed and follows the shuttle on the track plan.',
  'Die bisherige Kennlinie wird ersetzt, nicht ergänzt — gelöscht wird sie erst, wenn gültige Messwerte da sind.':
    'The previous speed curve is replaced, not added to — it is removed only once valid measurements are there.',
  'Toleranzmessung am Tachrin war an — für das Einmessen ausgeschaltet, danach wieder an.':
    'The tolerance measurement at the Tachrin was on — switched off for the calibration, on again afterwards.',
  'Toleranzmessung am Tachrin ist an und ließ sich nicht abschalten — ungültig markierte Werte werden an den Nachbarstufen geprüft.':
    'The tolerance measurement at the Tachrin is on and could not be switched off — values marked invalid are checked against the neighbouring steps.',
  'Nachmess-Runde beendet — {n} Stufe(n) blieben offen (Deckel {d} Extra-Durchfahrten); Lücken werden interpoliert.':
    'Re-measuring round finished — {n} step(s) stayed open (cap {d} extra passes); gaps are interpolated.',
  'FERTIG — {n} neue Messwerte in die Kennlinie eingetragen (die bisherige Kennlinie ist ersetzt, Lücken interpoliert){weiter}':
    'DONE — {n} new measurements entered into the speed curve (the previous curve is replaced, gaps interpolated){weiter}',
  'FERTIG — {n} neue Messwerte in die Kennlinie eingetragen (bestehende Werte bleiben, Lücken interpoliert){weiter}':
    'DONE — {n} new measurements entered into the speed curve (existing values stay, gaps interpolated){weiter}',
  'TROTZ ABBRUCH — {n} neue Messwerte in die Kennlinie eingetragen (die bisherige Kennlinie ist ersetzt, Lücken interpoliert){weiter}':
    'DESPITE THE ABORT — {n} new measurements entered into the speed curve (the previous curve is replaced, gaps interpolated){weiter}',
  'TROTZ ABBRUCH — {n} neue Messwerte in die Kennlinie eingetragen (bestehende Werte bleiben, Lücken interpoliert){weiter}':
    'DESPITE THE ABORT — {n} new measurements entered into the speed curve (existing values stay, gaps interpolated){weiter}',
  ', Loklänge {cm} cm übernommen.': ', locomotive length {cm} cm taken over.',
  '. Nur eine Richtung war messbar — die Kurve gilt für beide.': '. Only one direction could be measured — the curve applies to both.',
  ', Loklänge {cm} cm übernommen. Nur eine Richtung war messbar — die Kurve gilt für beide.':
    ', locomotive length {cm} cm taken over. Only one direction could be measured — the curve applies to both.',
  'ABGEBROCHEN — {fehler}': 'ABORTED — {fehler}',
  'die Lok ist nicht mehr im Projekt — Messwerte nicht übernommen': 'the locomotive is no longer in the project — measurements not taken over',
  'ALARM — der Halt-Befehl kam nicht durch, die Lok fährt möglicherweise weiter. VON HAND stoppen (ALLE-HALT/Strom)!':
    'ALARM — the stop command did not get through, the locomotive may drive on. Stop it BY HAND (ALL HALT/power)!',
  'Messfahrt gestartet — Leiter FS {leiter}. Bahnhöfe werden durchfahren, Block- und Bahnhofs-Tempi zählen nicht, das Anlagen-Tempo bleibt die Grenze. Anhalten jederzeit — gemessene Stufen werden übernommen, Phase B macht weiter.':
    'Measuring run started — ladder of steps {leiter}. Stations are passed through, block and station speeds do not count, the layout speed stays the limit. Stop at any time — measured steps are taken over, phase B goes on.',
  'fertig — alle Stufen gemessen, das Einlernen geht von selbst aus': 'done — all steps measured, learning switches off by itself',
  'fertig — alle Stufen gemessen': 'done — all steps measured',
  'Messfahrt fertig — {weiter}': 'Measuring run done — {weiter}',
  'Messfahrt abgebrochen (Bediener) — {weiter}': 'Measuring run aborted (operator) — {weiter}',
  'Messfahrt abgebrochen (angehalten) — {weiter}': 'Measuring run aborted (stopped) — {weiter}',
  'Messfahrt abgebrochen (Automatik umgestellt) — {weiter}': 'Measuring run aborted (automatic changed) — {weiter}',
  'Messfahrt abgebrochen (Zug geändert — keine Solo-Lok mehr) — {weiter}': 'Measuring run aborted (train changed — no longer a single locomotive) — {weiter}',
  '{weiter}. Phase B (Mitmessen im Betrieb) führt die Kennlinie ab jetzt nach.':
    '{weiter}. Phase B (measuring along in operation) keeps the speed curve up to date from now on.',
  '{weiter}; über der Grenze gestrichen: FS {liste}': '{weiter}; struck off above the limit: steps {liste}',
  '{n} Stufe(n) in die Kennlinie von „{lok}“ übernommen': '{n} step(s) taken over into the speed curve of “{lok}”',
  '{n} Stufe(n) in die Kennlinie von „{lok}“ übernommen — die bisherige Kennlinie ({grund}) ist ersetzt':
    '{n} step(s) taken over into the speed curve of “{lok}” — the previous curve ({grund}) is replaced',
  'Trockenbetrieb — die Kennlinie der Lok bleibt unangetastet (gemessen wurde eine virtuelle Lok)':
    'Dry run — the locomotive’s speed curve stays untouched (a virtual locomotive was measured)',
  'keine Lok am Zug': 'no locomotive on the train', 'keine Stufe gemessen': 'no step measured',
  'keine Messwerte': 'no measurements', 'nichts übernommen': 'nothing taken over',
  'die Tachrin-Kennlinie der Lok bleibt (Messgerät schlägt Messfahrt)': 'the locomotive’s Tachrin curve stays (the measuring device beats the measuring run)',
  'vorwärts brauchbar — Deckel fällt': 'usable forwards — the cap goes', 'rückwärts brauchbar — Deckel fällt': 'usable in reverse — the cap goes',
  '{grund} — zum zweiten Mal: Decoder prüfen': '{grund} — for the second time: check the decoder',
  'Messfahrt abgebrochen: {grund}': 'Measuring run aborted: {grund}',
  'Abdeck-Tour fertig — {n} Blöcke mit ≥{m} Längen-Messungen, {rc} RC geeicht.': 'Coverage tour done — {n} blocks with ≥{m} length measurements, {rc} RC calibrated.',
  'Abdeck-Tour fertig — {n} Blöcke mit ≥{m} Längen-Messungen, {rc} RC geeicht. Offen (unerreichbar/Stumpfgleis → Handmaß bzw. später): {bloecke}.':
    'Coverage tour done — {n} blocks with ≥{m} length measurements, {rc} RC calibrated. Open (unreachable/dead-end track → hand measure or later): {bloecke}.',
  'BEENDET — Messwerte bleiben zum Übernehmen stehen, der Eichzug wurde angehalten.': 'ENDED — the measurements stay to be taken over, the calibration train was stopped.',
  'GESTARTET — Solo-Lok {cm} cm, {grund}. Bahnhofs-Halte werden ignoriert; es wird nur gemessen, geprüft, korrigiert.':
    'STARTED — single locomotive {cm} cm, {grund}. Station stops are ignored; it only measures, checks, corrects.',
  'Block {block}: alle Messungen verworfen (Bediener).': 'Block {block}: all measurements discarded (operator).',
  'Verbindung {block}: alle Messungen verworfen (Bediener).': 'Connection {block}: all measurements discarded (operator).',
  'Block {block}: Messung {cm} cm verworfen (Bediener) — {n} bleiben.': 'Block {block}: measurement {cm} cm discarded (operator) — {n} remain.',
  'Verbindung {block}: Messung {cm} cm verworfen (Bediener) — {n} bleiben.': 'Connection {block}: measurement {cm} cm discarded (operator) — {n} remain.',
  'Block {block}: Melder-Aussetzer während der Durchfahrt — Messung verworfen (Kontakt-/Stromproblem?).':
    'Block {block}: the sensor dropped out during the pass — measurement discarded (contact or power problem?).',
  'Halt nachgemessen: {grund} — Brems-Korrektur {alt} cm → {neu} cm.': 'Stop measured again: {grund} — braking correction {alt} cm → {neu} cm.',
  'Halt nachgemessen: {grund} — Brems-Korrektur {alt} cm → {neu} cm. {weiter}': 'Stop measured again: {grund} — braking correction {alt} cm → {neu} cm. {weiter}',
  '{cm} cm zu kurz': '{cm} cm too short', '{cm} cm zu weit': '{cm} cm too far',
  '{cm} cm zu kurz (vorwärts)': '{cm} cm too short (forwards)', '{cm} cm zu weit (vorwärts)': '{cm} cm too far (forwards)',
  '{cm} cm zu kurz (rückwärts)': '{cm} cm too short (in reverse)', '{cm} cm zu weit (rückwärts)': '{cm} cm too far (in reverse)',
  'Mehr gibt der Regler nicht her (±50 cm) — ist die Abweichung größer, stimmt etwas anderes nicht (Blocklänge, Haltepunkt, Kennlinie).':
    'The controller gives no more (±50 cm) — if the deviation is larger, something else is wrong (block length, stop point, speed curve).',
  'Der alte Brems-Vorhalt dieser Lok wurde dabei gelöscht.': 'The locomotive’s old braking lead was removed with it.',
  'Mehr gibt der Regler nicht her (±50 cm) — ist die Abweichung größer, stimmt etwas anderes nicht (Blocklänge, Haltepunkt, Kennlinie). Der alte Brems-Vorhalt dieser Lok wurde dabei gelöscht.':
    'The controller gives no more (±50 cm) — if the deviation is larger, something else is wrong (block length, stop point, speed curve). The locomotive’s old braking lead was removed with it.',
  'Kennlinie gelöscht — vorher {n} Stufen ({grund}). Das nächste Einmessen beginnt ohne alte Werte.':
    'Speed curve removed — {n} steps before ({grund}). The next calibration starts without old values.',
  'über den Zug gelernt': 'learnt through the train', 'Handeingabe': 'entered by hand', 'Messgerät': 'measuring device',
  'Herkunft unbekannt': 'origin unknown',
  'eingelernte Kennlinie gelöscht — die Lok lernt beim nächsten Fahren neu': 'learnt speed curve removed — the locomotive learns anew on its next run',
  'Halt nicht angekommen: {teile} — diese Zentrale bleibt verbunden. Zug dort anhalten (Stopp an der Zentrale oder ALLE HALT), dann erneut trennen.':
    'The halt did not arrive: {teile} — this station stays connected. Stop the train there (Stop at the station or ALL HALT), then disconnect again.',
  '{loks} an {zentrale}: Halt vor dem Beenden auch im zweiten Versuch nicht angekommen — der Zug fährt ohne Steuerung weiter':
    '{loks} at {zentrale}: the halt before quitting did not arrive in the second attempt either — the train drives on without control',
  'Hauptschalter EIN: zuvor {n} aufgestellte Lok(s) auf Fahrstufe 0; {offen} vor dem Einschalten nicht erreicht — dort kann eine Lok mit der Fahrstufe aus dem Lokstapel der Zentrale wieder losfahren, der Halt läuft weiter.':
    'Main switch ON: first {n} placed locomotive(s) set to speed step 0; {offen} not reached before switching on — a locomotive there may start again with the step from the station’s locomotive stack, the halt goes on.',
  'Hauptschalter EIN: zuvor {n} aufgestellte Lok(s) auf Fahrstufe 0; {m} Lok(s) nicht auf 0 gekommen ({loks}) — sie können mit der Fahrstufe aus dem Lokstapel der Zentrale wieder losfahren, der Halt wird noch einmal versucht.':
    'Main switch ON: first {n} placed locomotive(s) set to speed step 0; {m} locomotive(s) did not reach 0 ({loks}) — they may start again with the step from the station’s locomotive stack, the halt is tried once more.',
  'RailCom liest den Zug seit über {dauer} in {block}, laut Plan steht er in {plan}, dessen Melder ist frei — {grund}. Der Zug bleibt, wo er ist.':
    'RailCom has read the train in {block} for over {dauer}, by the plan it stands in {plan}, whose sensor is free — {grund}. The train stays where it is.',
  'RailCom liest den Zug seit über {dauer} in {block}, laut Plan steht er in {plan}, dessen Melder ist frei — {grund} (System → Gleisbild → RailCom). Der Zug bleibt, wo er ist.':
    'RailCom has read the train in {block} for over {dauer}, by the plan it stands in {plan}, whose sensor is free — {grund} (System → Track → RailCom). The train stays where it is.',
  '„Umsetzen per RailCom“ ist aus': '“Relocate by RailCom” is off',
  'Lok „{lok}“ des Zuges liest gerade nirgends eindeutig — sendet ihr Decoder kein RailCom, gehört bei der Lok „kein RailCom aktiv“ eingetragen':
    'the train’s locomotive “{lok}” reads nowhere unambiguously at the moment — if its decoder sends no RailCom, enter “no RailCom active” at the locomotive',
  'Lok „{lok}“ des Zuges liest noch in {block}': 'the train’s locomotive “{lok}” still reads in {block}',
  'liefert keine Melder mehr ({grund}) — die Automatik fährt nicht mehr in: {bloecke} und {n} weitere.':
    'no longer delivers sensors ({grund}) — the automatic no longer drives into: {bloecke} and {n} more.',
  'liefert keine Melder ({grund}) — die Automatik fährt nicht in: {bloecke} und {n} weitere.':
    'delivers no sensors ({grund}) — the automatic does not drive into: {bloecke} and {n} more.',
  'liefert keine Melder mehr ({grund}) — die Automatik fährt nicht mehr in: {bloecke}.':
    'no longer delivers sensors ({grund}) — the automatic no longer drives into: {bloecke}.',
  'liefert keine Melder ({grund}) — die Automatik fährt nicht in: {bloecke}.': 'delivers no sensors ({grund}) — the automatic does not drive into: {bloecke}.',
  'Melder-Verbindung unterbrochen': 'sensor connection interrupted', 'nicht online': 'not online',
  'Melder-Aufbau gescheitert: {fehler}': 'setting up the sensors failed: {fehler}',
  'Block {block} hinter dem Fenster-Ende meldet BELEGT — {grund}': 'Block {block} behind the window’s end reports OCCUPIED — {grund}',
  'Weichen-Melder {melder} an der Fenster-Grenze meldet BELEGT — {grund}': 'Turnout sensor {melder} at the window’s edge reports OCCUPIED — {grund}',
  // Why the window's guard could not prove the train's own progress.
  'Weiche {weiche} nicht in Buchungslage (Ist={ist} Soll={soll})': 'Turnout {weiche} not in its booked position (actual={ist} target={soll})',
  'Weiche {weiche} ohne bekannte Ist-Lage (Soll-Pos={soll}) — Buchungslage nicht nachweisbar':
    'Turnout {weiche} without a known actual position (target position={soll}) — its booked position cannot be proven',
  'Grenz-Hop {block} nicht gebucht (confirmedTo={a} bookedTo={b} — Hop-Index {i})': 'Border hop {block} not booked (confirmedTo={a} bookedTo={b} — hop index {i})',
  'kein Grenz-Hop (confirmedTo={a} hops={n} bookedTo={b})': 'no border hop (confirmedTo={a} hops={n} bookedTo={b})',
  'kein Follower-Zugzustand (trainSt fehlt) — Position nicht prüfbar': 'no follower train state (trainSt missing) — the position cannot be checked',
  'Kopf in {block}, aber Blocklänge unbekannt (PosCm={p} ForwardEnd={e}) — Nähe-Fenster nicht prüfbar':
    'Head in {block}, but the block length is unknown (PosCm={p} ForwardEnd={e}) — the proximity window cannot be checked',
  // Why a block reporting occupied did not take the train: no witness fired, a turnout lies wrong.
  ...Object.fromEntries([['ist weiter belegt', 'is still occupied'], ['war eben noch belegt (Kontaktverlust?)', 'was occupied just now (contact lost?)']].flatMap(([de, en]) => [
    [`kein Weichenmelder auf der Strecke hat ausgelöst ({melder}), und {block} ${de}`, `no turnout sensor on the way has fired ({melder}), and {block} ${en}`],
    [`kein Weichenmelder auf der Strecke hat ausgelöst ({melder}), und {block} ${de} — ungeprüft blieb {offen} (hat in diesem Lauf noch nie gemeldet)`,
     `no turnout sensor on the way has fired ({melder}), and {block} ${en} — {offen} stayed unchecked (it has never reported in this run)`]])),
  'Weiche {weiche} liegt {ist}, dieser Weg braucht {soll}': 'Turnout {weiche} lies in position {ist}, this way needs {soll}',
  'keine eigene Regel mehr': 'no rule of its own any more', 'gesperrt': 'blocked', 'beide Richtungen': 'both directions',
  'nur eine Richtung': 'one direction only', 'nur Richtung „{block}“': 'only towards “{block}”',
  'Eich-Tempomat Stufe {n} ({v} cm/s, keine Vollregelung); Maßstab: Lok-Einmessung (echte km/h je Stufe)':
    'calibration cruise control step {n} ({v} cm/s, no full control); scale: locomotive calibration (real km/h per step)',
  'Eich-Tempomat Stufe {n} ({v} cm/s, keine Vollregelung); Maßstab: Lok-Einmessung (echte km/h je Stufe), Abdeck-Tour':
    'calibration cruise control step {n} ({v} cm/s, no full control); scale: locomotive calibration (real km/h per step), coverage tour',
  'Eich-Tempomat Stufe {n} ({v} cm/s, keine Vollregelung); Maßstab: Lok-Einmessung (echte km/h je Stufe), Abdeck-Tour + Stumpfgleise':
    'calibration cruise control step {n} ({v} cm/s, no full control); scale: locomotive calibration (real km/h per step), coverage tour + dead-end tracks',
  'Eich-Tempomat Stufe {n} ({v} cm/s, keine Vollregelung); Maßstab: gelernte Zug-Kennlinie — Lok NICHT eingemessen, Messwerte mit Vorsicht (Lok einmessen empfohlen!)':
    'calibration cruise control step {n} ({v} cm/s, no full control); scale: learnt train curve — locomotive NOT calibrated, treat the measurements with care (calibrating the locomotive is advised!)',
  'Eich-Tempomat Stufe {n} ({v} cm/s, keine Vollregelung); Maßstab: gelernte Zug-Kennlinie — Lok NICHT eingemessen, Messwerte mit Vorsicht (Lok einmessen empfohlen!), Abdeck-Tour':
    'calibration cruise control step {n} ({v} cm/s, no full control); scale: learnt train curve — locomotive NOT calibrated, treat the measurements with care (calibrating the locomotive is advised!), coverage tour',
  'Eich-Tempomat Stufe {n} ({v} cm/s, keine Vollregelung); Maßstab: gelernte Zug-Kennlinie — Lok NICHT eingemessen, Messwerte mit Vorsicht (Lok einmessen empfohlen!), Abdeck-Tour + Stumpfgleise':
    'calibration cruise control step {n} ({v} cm/s, no full control); scale: learnt train curve — locomotive NOT calibrated, treat the measurements with care (calibrating the locomotive is advised!), coverage tour + dead-end tracks',
  'Messfahrt: FS {n} vorwärts gesetzt — {v} km/h (Leiter {i} von {m})': 'Measuring run: step {n} forwards set — {v} km/h (ladder {i} of {m})',
  'Messfahrt: FS {n} rückwärts gesetzt — {v} km/h (Leiter {i} von {m})': 'Measuring run: step {n} in reverse set — {v} km/h (ladder {i} of {m})',
  'Messfahrt: FS {n} gestrichen — nach {k} Anläufen kein sauberes Paar — übersprungen': 'Measuring run: step {n} struck off — no clean pair after {k} attempts — skipped',
  'Messfahrt: FS {n} gestrichen — über der Obergrenze (Anlagen-Tempo, Vmax oder Leine) — wird nicht gefahren':
    'Measuring run: step {n} struck off — above the upper limit (layout speed, Vmax or leash) — not driven',
  'FS {n} fährt schon {v} km/h — über der Grenze, Stufen darüber werden nicht angefordert':
    'step {n} already runs at {v} km/h — above the limit, steps above it are not requested',
  'Stützpunkte vorwärts nicht monoton (Mitte FS {a} {va} · Langsam FS {b} {vb} · Schnell FS {c} {vc} km/h) — Belege verworfen, wird neu gemessen':
    'support points forwards not monotonic (middle step {a} {va} · slow step {b} {vb} · fast step {c} {vc} km/h) — samples discarded, measured again',
  'Stützpunkte rückwärts nicht monoton (Mitte FS {a} {va} · Langsam FS {b} {vb} · Schnell FS {c} {vc} km/h) — Belege verworfen, wird neu gemessen':
    'support points in reverse not monotonic (middle step {a} {va} · slow step {b} {vb} · fast step {c} {vc} km/h) — samples discarded, measured again',
  'kein Weg': 'no way',
  'Lok {lok} funkt unerwartet auf Melder {melder} — Falschfahrt/Weiche prüfen': 'Locomotive {lok} transmits unexpectedly on sensor {melder} — check for a wrong run or the turnout',
  'Lok {lok} funkt unerwartet auf {melder} — Falschfahrt/Weiche prüfen': 'Locomotive {lok} transmits unexpectedly on {melder} — check for a wrong run or the turnout',
  'Lok {lok} funkt auf {melder} — dort kann der Zug nicht sein (freier Melder dazwischen oder zu weit weg). Sieht nach einer RailCom-Fehllesung aus (Kanal 2); KEIN Stopp. Häuft sich das an derselben Stelle, lohnt ein Blick auf Melder und Decoder.':
    'Locomotive {lok} transmits on {melder} — the train cannot be there (a free sensor in between or too far away). Looks like a RailCom misreading (channel 2); NO stop. If it happens again and again at the same spot, look at the sensor and the decoder.',
  'Lok {lok} funkt auf {melder} — dieser Melder ist im Gleisplan NIRGENDS zugeordnet (kein Block, keine Weiche, kein Verbindungsgleis). Das ist keine Falschfahrt: der Sirdal kann daraus nicht schließen, wo der Zug steht, und hält ihn deshalb NICHT an. Abschnitt eintragen oder Melder auflegen.':
    'Locomotive {lok} transmits on {melder} — this sensor is assigned NOWHERE in the track plan (no block, no turnout, no connecting track). This is no wrong run: the Sirdal cannot tell from it where the train stands and therefore does NOT stop it. Enter the section or assign the sensor.',
  'Fremde Lok {lok} neu in „{block}“ (gebuchter Block) ({weiter}) — Hindernis voraus': 'Foreign locomotive {lok} newly in “{block}” (booked block) ({weiter}) — obstacle ahead',
  'Fremde Lok {lok} neu auf {weiche} der gebuchten Straße ({weiter}) — Hindernis voraus': 'Foreign locomotive {lok} newly on {weiche} of the booked route ({weiter}) — obstacle ahead',
  'Fremde Lok {lok} neu in „{block}“ (gebuchter Block) ({weiter}) — KEIN Stopp: die Belegtmeldung kam praktisch zeitgleich, das ist die Ankunft des Zuges selbst und damit eine Fehllesung von RailCom-Kanal 1':
    'Foreign locomotive {lok} newly in “{block}” (booked block) ({weiter}) — NO stop: the occupancy report came practically at the same time, that is the arrival of the train itself and so a misreading of RailCom channel 1',
  'Fremde Lok {lok} neu auf {weiche} der gebuchten Straße ({weiter}) — KEIN Stopp: die Belegtmeldung kam praktisch zeitgleich, das ist die Ankunft des Zuges selbst und damit eine Fehllesung von RailCom-Kanal 1':
    'Foreign locomotive {lok} newly on {weiche} of the booked route ({weiter}) — NO stop: the occupancy report came practically at the same time, that is the arrival of the train itself and so a misreading of RailCom channel 1',
  'ohne Belegtmeldung': 'without an occupancy report', 'Melder seit {s} s belegt': 'sensor occupied for {s} s',
  'Melder war schon belegt, bevor der Feed lief': 'the sensor was occupied before the feed ran',
  'Weichen-Stopp: {weiche} meldet unter dem Zug ihre Endlage nicht mehr — Weiche prüfen, dann neu abfahren':
    'Turnout stop: {weiche} no longer reports its end position under the train — check the turnout, then depart again',
  'Weichen-Stopp: {weiche} wurde unter dem Zug von außen umgestellt — Weiche prüfen, dann neu abfahren':
    'Turnout stop: {weiche} was switched from outside under the train — check the turnout, then depart again',
  // Why a calibrating drive of a measuring run was broken off.
  'Kennlinie unglaubwürdig': 'speed curve not credible', 'keine Fahrerlaubnis': 'no permission to drive',
  'Eichfahrt': 'Calibration run', 'ALLE HALT': 'STOP ALL',
  'Fenster gekürzt vor {block}': 'window shortened before {block}',
  'bestätigtes Fenster endet vor dem Nachlauf (Hop {n} von {m})': 'the confirmed window ends before the run-out (hop {n} of {m})',
  'Tempo-Grenze {v} cm/s unter der vorsichtigen Obergrenze {max}': 'speed limit {v} cm/s below the cautious upper limit {max}',
  'Bremserlaubnis {v} cm/s trägt {soll} nicht (Rest {cm} cm)': 'the braking permission {v} cm/s does not carry {soll} (rest {cm} cm)',
  'Brems-Vorhalt erlaubt {v} cm/s, Ann {soll}': 'the braking lead allows {v} cm/s, approach {soll}',
  // The halt before quitting that neither arrived for some locomotives nor was confirmed for others.
  'Halt vor dem Beenden nicht angekommen: {teile} — der Sirdal versucht es vor dem Ende noch einmal; kommt er nicht an, fährt der Zug ohne Steuerung weiter. Dort an der Zentrale anhalten (Stopp) oder den Fahrstrom abschalten. {weiter}':
    'The halt before quitting did not arrive: {teile} — the Sirdal tries once more before the end; if it does not arrive, the train drives on without control. Stop it there at the station (Stop) or switch off track power. {weiter}',
  'Halt vor dem Beenden nicht angekommen: {teile} — die Zentrale wird trotzdem verlassen; kommt er nicht an, fährt der Zug ohne Steuerung weiter. Dort an der Zentrale anhalten (Stopp) oder den Fahrstrom abschalten. {weiter}':
    'The halt before quitting did not arrive: {teile} — the station is left all the same; if it does not arrive, the train drives on without control. Stop it there at the station (Stop) or switch off track power. {weiter}',
  // The support points a calibration found, and the model's position set right by a sensor.
  'Tastpunkt FS {n} vorwärts: {v} km/h': 'first moving step {n} forwards: {v} km/h', 'Tastpunkt FS {n} rückwärts: {v} km/h': 'first moving step {n} in reverse: {v} km/h',
  'Mitte FS {n} vorwärts: {v} km/h': 'middle step {n} forwards: {v} km/h', 'Mitte FS {n} rückwärts: {v} km/h': 'middle step {n} in reverse: {v} km/h',
  'Langsam FS {n} vorwärts: {v} km/h': 'slow step {n} forwards: {v} km/h', 'Langsam FS {n} rückwärts: {v} km/h': 'slow step {n} in reverse: {v} km/h',
  'Schnell FS {n} vorwärts: {v} km/h': 'fast step {n} forwards: {v} km/h', 'Schnell FS {n} rückwärts: {v} km/h': 'fast step {n} in reverse: {v} km/h',
  'MODELL-ABGLEICH in {block}: das Modell lag {cm} cm voraus (Melder {melder}, jetzt {kopf} von {lang} cm). Gerechnet wurde mit {v} cm/s — FS {fs} effektiv, {stufe} kommandiert, Hop-Kurve.':
    'MODEL MATCH in {block}: the model was {cm} cm ahead (sensor {melder}, now {kopf} of {lang} cm). Computed with {v} cm/s — step {fs} effective, {stufe} commanded, hop curve.',
  'MODELL-ABGLEICH in {block}: das Modell lag {cm} cm voraus (Melder {melder}, jetzt {kopf} von {lang} cm). Gerechnet wurde mit {v} cm/s — FS {fs} effektiv, {stufe} kommandiert, Stufen-Kurve.':
    'MODEL MATCH in {block}: the model was {cm} cm ahead (sensor {melder}, now {kopf} of {lang} cm). Computed with {v} cm/s — step {fs} effective, {stufe} commanded, step curve.',
  'MODELL-ABGLEICH in {block}: das Modell lag {cm} cm zurück (Melder {melder}, jetzt {kopf} von {lang} cm). Gerechnet wurde mit {v} cm/s — FS {fs} effektiv, {stufe} kommandiert, Hop-Kurve.':
    'MODEL MATCH in {block}: the model was {cm} cm behind (sensor {melder}, now {kopf} of {lang} cm). Computed with {v} cm/s — step {fs} effective, {stufe} commanded, hop curve.',
  'MODELL-ABGLEICH in {block}: das Modell lag {cm} cm zurück (Melder {melder}, jetzt {kopf} von {lang} cm). Gerechnet wurde mit {v} cm/s — FS {fs} effektiv, {stufe} kommandiert, Stufen-Kurve.':
    'MODEL MATCH in {block}: the model was {cm} cm behind (sensor {melder}, now {kopf} of {lang} cm). Computed with {v} cm/s — step {fs} effective, {stufe} commanded, step curve.',
  '{weiche} liegt {ist}, dieser Weg braucht {soll}': '{weiche} lies in position {ist}, this way needs {soll}',
  // Why a calibration ended early, after "ABGEBROCHEN — ".
  'vom Bediener abgebrochen': 'stopped by the operator', 'ALLE-HALT — Lauf beendet, Lok angehalten': 'STOP ALL — run ended, locomotive stopped',
  'die Lok kam {n}-mal in Folge nicht messbar durchs Tor — bitte Gleis und Sensoren prüfen':
    'the locomotive passed the gate {n} times in a row without a measurement — please check the track and the sensors',
  'keine einzige gültige Messung — nichts übernommen': 'not a single valid measurement — nothing taken over',
  'Tachrin-Messung ließ sich nicht scharf schalten: {fehler}': 'the Tachrin measurement could not be armed: {fehler}',
  'Fahr-Kanal voll — die Fahrtrichtung ist womöglich nur an einem Teil der Loks gewechselt; bitte mit ⇄ prüfen':
    'Drive channel full — the direction may have changed on only some of the locomotives; please check with ⇄',
  // A speed curve edited by hand.
  'FS {n} von Hand auf {v} cm/s gesetzt — danach wird gefahren, gemessen ist sie damit nicht':
    'step {n} set by hand to {v} cm/s — it is driven by that, but that does not make it measured',
  'FS {n} aus der Kennlinie geworfen — die Stufe wird neu gemessen': 'step {n} thrown out of the speed curve — the step is measured again',
  'Kennlinie gelöscht — misst neu: Mitte, Hälfte, 1,5-fach': 'Speed curve removed — measures anew: middle, half, 1.5 times',
  'Neu einmessen — die bisherigen Werte sind nur Startwert bis zur ersten Messung; misst neu: Mitte, Hälfte, 1,5-fach':
    'Calibrate anew — the values so far are only a starting value until the first measurement; measures anew: middle, half, 1.5 times',
  // The automatic's waiting texts, after "wartet: ".
  'kein erreichbares Ziel — vorwärts ist kein freies Bahnhofsgleis zu haben': 'no reachable target — no free station track can be had forwards',
  'in Pfeilrichtung gerade kein Ziel — wartet, bis dort etwas frei wird': 'no target in the arrow’s direction at the moment — waits until something comes free there',
  'Fahrtrichtung unbekannt — Zug einmal drehen (⟳) oder neu aufstellen': 'direction unknown — turn the train once (⟳) or place it anew',
  'festgefahren — aus diesem Block gibt es für diesen Zug keine Ausfahrt': 'stuck — there is no exit from this block for this train',
  'Kurzschluss/Abschnitt stromlos — wartet auf Strom': 'short circuit/section without power — waits for power',
  'warte statt umbuchen (Straße steht, Fahrtrichtung committet)': 'waiting instead of rebooking (the route stands, the direction is committed)',
  'Der Zug ist nirgends aufgestellt': 'The train is not placed anywhere',
  'Die gebuchte Straße steht noch — der Zug wartet darauf, statt neu zu buchen': 'The booked route still stands — the train waits for it instead of booking anew',
  // The answer of /api/shutdown when the halt before the end did not arrive (halt.cpp).
  'Halt vor dem Beenden nicht angekommen: {teile} — der Sirdal versucht es vor dem Ende noch einmal; kommt er nicht an, fährt der Zug ohne Steuerung weiter. Dort an der Zentrale anhalten (Stopp) oder den Fahrstrom abschalten.':
    'The halt before quitting did not arrive: {teile} — the Sirdal tries once more before the end; if it does not arrive, the train drives on without control. Stop it there at the station (Stop) or switch off track power.',
  'Halt vor dem Beenden nicht angekommen: {teile} — die Zentrale wird trotzdem verlassen; kommt er nicht an, fährt der Zug ohne Steuerung weiter. Dort an der Zentrale anhalten (Stopp) oder den Fahrstrom abschalten.':
    'The halt before quitting did not arrive: {teile} — the station is left all the same; if it does not arrive, the train drives on without control. Stop it there at the station (Stop) or switch off track power.',
  'Halt vor dem Beenden nicht bestätigt: {loks} — die Zentrale hat Fahrstufe 0 nicht zurückgemeldet, die Lok fährt womöglich weiter. Dort an der Zentrale anhalten (Stopp) oder den Fahrstrom abschalten.':
    'The halt before quitting was not confirmed: {loks} — the station did not report step 0 back, the locomotive may drive on. Stop it there at the station (Stop) or switch off track power.',
  // The decoder's complaints about a body.
  'Feld „{feld}“: erwartet {erwartet}, bekommen: {bekommen}': 'Field “{feld}”: expected {erwartet}, got: {bekommen}',
  'Feld „{feld}“: erwartet {erwartet}, bekommen: Text „{wert}“': 'Field “{feld}”: expected {erwartet}, got: text “{wert}”',
  'Feld „{feld}“: erwartet {erwartet}, bekommen: Zahl {wert}': 'Field “{feld}”: expected {erwartet}, got: number {wert}',
  'Feld „{feld}“: erwartet {erwartet}, bekommen: Liste': 'Field “{feld}”: expected {erwartet}, got: a list',
  'Feld „{feld}“: erwartet {erwartet}, bekommen: Objekt': 'Field “{feld}”: expected {erwartet}, got: an object',
  'Inhalt: erwartet {erwartet}, bekommen: Liste': 'Content: expected {erwartet}, got: a list',
  'Inhalt: erwartet {erwartet}, bekommen: Objekt': 'Content: expected {erwartet}, got: an object',
  'Inhalt: erwartet {erwartet}, bekommen: {bekommen}': 'Content: expected {erwartet}, got: {bekommen}',
  'Feld „{feld}“: Zahl {wert} liegt außerhalb des Bereichs {von} bis {bis}': 'Field “{feld}”: the number {wert} lies outside the range {von} to {bis}',
  'Feld „{feld}“: Zahl {wert} liegt außerhalb des Zahlenbereichs': 'Field “{feld}”: the number {wert} lies outside the range of numbers',
  'Feld „{feld}“: erwartet eine ganze Zahl ohne Komma und Exponent, bekommen: Zahl {wert}':
    'Field “{feld}”: expected a whole number without decimal point or exponent, got: number {wert}',
  'Feld „{feld}“: {grund}': 'Field “{feld}”: {grund}',
  'JSON ungültig in Zeile {zeile}, Spalte {spalte}: {grund}': 'Invalid JSON at line {zeile}, column {spalte}: {grund}',
  'JSON ungültig: {grund}': 'Invalid JSON: {grund}',
  'erwartet {erwartet}, gefunden: {gefunden}': 'expected {erwartet}, found: {gefunden}',
  'der Inhalt endet zu früh, erwartet {erwartet}': 'the content ends too early, expected {erwartet}',
  'nach dem Ende des Werts folgt noch etwas: {gefunden}': 'after the end of the value there is more: {gefunden}',
  'unbekanntes Wort „{wort}“ (Texte gehören in Anführungszeichen; ohne sie gelten nur Zahlen, true, false und null)':
    'unknown word “{wort}” (texts belong in quotes; without them only numbers, true, false and null are allowed)',
  'Steuerzeichen {zeichen} in einem Text (als {als} schreiben)': 'control character {zeichen} in a text (write it as {als})',
  'der Startblock {block} steht nicht in der Fahr-Landkarte': 'the start block {block} is not in the driving map',
  'der Zielblock {block} steht nicht in der Fahr-Landkarte': 'the target block {block} is not in the driving map',
  // The logbook's one-off entries of the devices, turnouts, signals, locomotives, watches and
  // the vehicle database, with the pieces they are made of.
  'antwortet langsam — {ms} ms für eine Antwort, erlaubt sind {erlaubt} ms; {n}-mal hintereinander. Netzwerk oder Gerät prüfen.':
    'answers slowly — {ms} ms for an answer, {erlaubt} ms are allowed; {n} times in a row. Check the network or the device.',
  'IP-Adresse im Sirdal geändert: {alt} → {neu} (Gerät offline; alle Verknüpfungen bleiben). Beim nächsten „Online schalten“ wird unter der neuen Adresse verbunden.':
    'IP address changed in the Sirdal: {alt} → {neu} (device offline; all links stay). The next “Switch online” connects at the new address.',
  'Reihenfolge der Geräte geändert: {reihe}': 'Order of the devices changed: {reihe}',
  'Sirdal hing {sek} s — die zentrale Sperre war blockiert; kein Abzug geschrieben. Bitte das Diagnosepaket an Dravo schicken.':
    'The Sirdal hung for {sek} s — the central lock was blocked; no dump written. Please send the diagnostics package to Dravo.',
  'Sirdal hing {sek} s — die zentrale Sperre war blockiert; Abzug der Threads in {pfad}. Bitte Datei und Diagnosepaket an Dravo schicken.':
    'The Sirdal hung for {sek} s — the central lock was blocked; dump of the threads in {pfad}. Please send the file and the diagnostics package to Dravo.',
  'Automatik-Takt: {m} Takte in Folge ausgefallen ({sek} s ohne Takt) — deshalb Nothalt an alle Loks. ALLE HALT gilt, bis du ihn löst.':
    'Automation tick: {m} ticks in a row missed ({sek} s without a tick) — hence an emergency stop to all locomotives. STOP ALL holds until you release it.',
  'Automatik-Takt: {m} Takte in Folge ausgefallen ({sek} s ohne Takt) — so lange hat die Automatik nicht gesteuert.':
    'Automation tick: {m} ticks in a row missed ({sek} s without a tick) — for that long the automation did not control anything.',
  'NOTHALT: der Automatik-Takt ist {m}-mal in Folge ausgefallen — Nothalt an {n} Lok(s), an {zentralen} noch nicht bestätigt! ALLE HALT gilt; Ursache prüfen, dann ALLE HALT lösen.':
    'EMERGENCY STOP: the automation tick failed {m} times in a row — emergency stop to {n} locomotive(s), not yet confirmed at {zentralen}! STOP ALL holds; check the cause, then release STOP ALL.',
  'NOTHALT: der Automatik-Takt ist {m}-mal in Folge ausgefallen — Nothalt an {n} Lok(s), ALLE HALT gilt. Der Fahrstrom bleibt an; Ursache prüfen, dann ALLE HALT lösen.':
    'EMERGENCY STOP: the automation tick failed {m} times in a row — emergency stop to {n} locomotive(s), STOP ALL holds. Track power stays on; check the cause, then release STOP ALL.',
  'TOTMANN: die Automatik stand {sek} s — Fahrstrom an KEINER Zentrale abgeschaltet ({fehl}) — FAHRSTROM LIEGT AN! Sofort von Hand abschalten.':
    'DEAD MAN: the automation stood still for {sek} s — track power switched off at NO command station ({fehl}) — TRACK POWER IS ON! Switch it off by hand at once.',
  'TOTMANN: die Automatik stand {sek} s — Fahrstrom an {aus} abgeschaltet; nichts fährt von selbst wieder an. Ursache prüfen, dann Hauptschalter.':
    'DEAD MAN: the automation stood still for {sek} s — track power switched off at {aus}; nothing starts again by itself. Check the cause, then the main switch.',
  'TOTMANN: die Automatik stand {sek} s — Fahrstrom an {aus} abgeschaltet, an {fehl} NICHT — dort liegt noch Fahrstrom an! Nichts fährt von selbst wieder an. Ursache prüfen, dann Hauptschalter.':
    'DEAD MAN: the automation stood still for {sek} s — track power switched off at {aus}, NOT at {fehl} — track power is still on there! Nothing starts again by itself. Check the cause, then the main switch.',
  // The boosters' channels as the bus reports them; several changes stand in a row ("; ").
  'KURZSCHLUSS an {grund} — {kette}. Nur der abgeworfene Abschnitt ist stromlos, die übrigen Booster fahren weiter.':
    'SHORT CIRCUIT at {grund} — {kette}. Only the section dropped is without power, the other boosters drive on.',
  'Fahrstrom AUS, obwohl der Sirdal NICHT abgeschaltet hat — {kette}. Not-Aus am Gerät oder Booster-Abwurf.':
    'Track power OFF although the Sirdal did NOT switch it off — {kette}. Emergency off at the device or a booster dropped out.',
  'Booster geschaltet — {kette}.': 'Boosters switched — {kette}.',
  // The channel letter is written out: a placeholder there would take any text about a booster.
  'Booster {n} Kanal A: KURZSCHLUSS': 'Booster {n} channel A: SHORT CIRCUIT',
  'Booster {n} Kanal A: {vorher} → {nachher}': 'Booster {n} channel A: {vorher} → {nachher}',
  'Booster {n} Kanal A (versorgt Modul {module})': 'Booster {n} channel A (feeds module {module})',
  'Booster {n} Kanal A': 'Booster {n} channel A',
  'Booster {n} Kanal B: KURZSCHLUSS': 'Booster {n} channel B: SHORT CIRCUIT',
  'Booster {n} Kanal B: {vorher} → {nachher}': 'Booster {n} channel B: {vorher} → {nachher}',
  'Booster {n} Kanal B (versorgt Modul {module})': 'Booster {n} channel B (feeds module {module})',
  'Booster {n} Kanal B': 'Booster {n} channel B',
  'AUS': 'OFF', 'EIN': 'ON', 'KURZSCHLUSS': 'SHORT CIRCUIT',
  // Locomotives and multiple traction.
  'wird extern mit {extern} Fahrstufen gefahren, in Dravo-Talvor sind {eingestellt} eingestellt. Der Fahrtregler zeigt umgerechnet an; aus dieser Fahrt wird KEINE Kennlinie gelernt (die gemessene Geschwindigkeit gehoert sonst zur falschen Stufe).':
    'is driven from outside with {extern} speed steps, {eingestellt} are set in Dravo-Talvor. The throttle shows converted values; NO speed curve is learnt from this run (the measured speed would otherwise belong to the wrong step).',
  'Mitläufer „{lok}“ reagiert nicht auf den Bremsbefehl — der Zug wird angehalten.':
    'Follower locomotive “{lok}” does not react to the brake command — the train is being stopped.',
  'Mitläufer „{lok}“ reagiert nicht auf den Bremsbefehl — der Halt kam nicht in den Sender, bitte ALLE HALT.':
    'Follower locomotive “{lok}” does not react to the brake command — the stop did not reach the sender, please STOP ALL.',
  '{lok} an {zentrale}: Halt nicht angekommen — Zentrale nicht erreichbar':
    '{lok} at {zentrale}: the stop did not arrive — command station not reachable',
  '{lok} an {zentrale}: im zweiten Versuch auf Fahrstufe 0 gekommen.': '{lok} at {zentrale}: came to speed step 0 at the second attempt.',
  '„{zug}“ ließ sich nicht anhalten ({grund}) — an {zentralen} wurden alle Loks auf 0 gesetzt. {weiter}':
    '“{zug}” could not be stopped ({grund}) — all locomotives at {zentralen} were set to 0. {weiter}',
  'Prüfen, dann neu abfahren.': 'Check, then depart again.',
  'Der Zug ist aus der Automatik genommen. Prüfen, dann neu abfahren.': 'The train is taken out of automation. Check, then depart again.',
  'Fahrweg bleibt gebucht. Prüfen, dann neu abfahren oder den Fahrweg von Hand freigeben.':
    'The way stays booked. Check, then depart again or release the way by hand.',
  'Der Zug ist aus der Automatik genommen; Fahrweg bleibt gebucht. Prüfen, dann neu abfahren oder den Fahrweg von Hand freigeben.':
    'The train is taken out of automation; the way stays booked. Check, then depart again or release the way by hand.',
  'Befehl kam nicht an': 'the command did not arrive', 'Gleisprotokoll nicht aktiv': 'track protocol not active',
  'Befehl abgelehnt': 'command refused', 'keine Antwort': 'no answer',
  'Handregler: {fehler}': 'Hand throttle: {fehler}',
  'Hand an „{lok}“ — Automatik für „{zug}“ angehalten.': 'Hand on “{lok}” — automation for “{zug}” stopped.',
  'Fremder Regler an „{lok}“ — Mitläufer angehalten, Automatik für „{zug}“ losgelassen.':
    'Another throttle on “{lok}” — followers stopped, automation for “{zug}” let go.',
  'Fremder Regler an „{lok}“ — der Halt der Mitläufer kam nicht in den Sender, bitte ALLE HALT.':
    'Another throttle on “{lok}” — the stop of the followers did not reach the sender, please STOP ALL.',
  'Mehrfachtraktion geprüft: {kette}.': 'Multiple traction checked: {kette}.',
  'Nicht mehr im Zug: „{lok}“ ließ sich nicht anhalten: {fehler}': 'No longer in the train: “{lok}” could not be stopped: {fehler}',
  'Nicht mehr im Zug: „{lok}“ wurde angehalten.': 'No longer in the train: “{lok}” was stopped.',
  '{zentrale} lehnt {proto} ab (Protokoll nicht aktiv) — „{lok}“ fährt nicht. {proto} am Ostrel einschalten und neu abfahren — oder den Fahrweg von Hand freigeben.':
    '{zentrale} refuses {proto} (protocol not active) — “{lok}” does not drive. Switch {proto} on at the Ostrel and depart again — or release the way by hand.',
  'aus RailCom in den Bestand übernommen (Adresse {adresse}, gesehen auf Modul {modul} Kanal {kanal}). Format DCC/28 ist angenommen — bitte prüfen und einmessen.':
    'taken into the stock from RailCom (address {adresse}, seen on module {modul} channel {kanal}). Format DCC/28 is assumed — please check and calibrate.',
  // Turnouts: the runs that set them, reports from outside, half-set ones and refusals.
  'Weichen beim Verbinden: nicht gestellt — Gleisstrom blieb aus.': 'Turnouts on connect: not switched — track power stayed off.',
  'Grundstellung: {gestellt} gestellt, {uebersprungen} übersprungen ({kette}).':
    'Basic position: {gestellt} switched, {uebersprungen} skipped ({kette}).',
  'Grundstellung: {gestellt} gestellt, {uebersprungen} übersprungen.': 'Basic position: {gestellt} switched, {uebersprungen} skipped.',
  'Grundstellung abgebrochen — {grund}: {gestellt} gestellt, {uebersprungen} übersprungen, {rest} nicht mehr gestellt.':
    'Basic position cancelled — {grund}: {gestellt} switched, {uebersprungen} skipped, {rest} no longer switched.',
  'Weichen beim Verbinden (Grundstellung): {gestellt} gestellt, {uebersprungen} übersprungen ({kette}); {signale} Signale wie im Gleisbild.':
    'Turnouts on connect (basic position): {gestellt} switched, {uebersprungen} skipped ({kette}); {signale} signals as in the track diagram.',
  'Weichen beim Verbinden (Grundstellung): {gestellt} gestellt, {uebersprungen} übersprungen; {signale} Signale wie im Gleisbild.':
    'Turnouts on connect (basic position): {gestellt} switched, {uebersprungen} skipped; {signale} signals as in the track diagram.',
  'Weichen beim Verbinden (Grundstellung) abgebrochen — {grund}: {gestellt} gestellt, {uebersprungen} übersprungen, {rest} nicht mehr gestellt.':
    'Turnouts on connect (basic position) cancelled — {grund}: {gestellt} switched, {uebersprungen} skipped, {rest} no longer switched.',
  'Weichen beim Verbinden (letzte Lage): {gestellt} gestellt, {uebersprungen} übersprungen ({kette}); {signale} Signale wie im Gleisbild.':
    'Turnouts on connect (last position): {gestellt} switched, {uebersprungen} skipped ({kette}); {signale} signals as in the track diagram.',
  'Weichen beim Verbinden (letzte Lage): {gestellt} gestellt, {uebersprungen} übersprungen; {signale} Signale wie im Gleisbild.':
    'Turnouts on connect (last position): {gestellt} switched, {uebersprungen} skipped; {signale} signals as in the track diagram.',
  'Weichen beim Verbinden (letzte Lage) abgebrochen — {grund}: {gestellt} gestellt, {uebersprungen} übersprungen, {rest} nicht mehr gestellt.':
    'Turnouts on connect (last position) cancelled — {grund}: {gestellt} switched, {uebersprungen} skipped, {rest} no longer switched.',
  'Rückfall in Grundstellung abgebrochen — {grund} ({kette})': 'Return to the basic position cancelled — {grund} ({kette})',
  'Rückfall in Grundstellung abgebrochen — {grund}': 'Return to the basic position cancelled — {grund}',
  'Rückfall in Grundstellung mit Fehlern ({kette})': 'Return to the basic position with errors ({kette})',
  // Why a run skipped turnouts or stopped, in short.
  'belegt gemeldet': 'reported occupied', 'Melder ohne Auskunft': 'sensor without information',
  'gebuchte Fahrstraße': 'booked route', 'Fahrstraße von {zug}': 'route of {zug}', 'unter einem Zug': 'under a train',
  'unter Zug {zug}': 'under train {zug}', 'Zug ohne bekannte Länge/Richtung daneben': 'train without known length/direction next to it',
  'festgelegt': 'fixed', 'Lage ohne Adresse': 'position without address', 'Aspekt doppelt': 'aspect twice',
  'keine eindeutige Zentrale': 'no unique command station', 'Gleisstrom aus': 'track power off', 'keine Auskunft': 'no information',
  'Schaltfehler': 'switching error', 'Anlage ausgeschaltet': 'layout switched off', 'Anlage gewechselt': 'layout changed',
  'Fahrsteuerung antwortet nicht': 'the train control does not answer',
  'Zentrale {zentrale} antwortet nicht': 'Command station {zentrale} does not answer',
  'Zentrale {zentrale} offline': 'Command station {zentrale} offline',
  '{quelle} meldet Adresse {adresse} rot — das passt zu keiner Lage dieser Weiche; nicht übernommen.':
    '{quelle} reports address {adresse} red — that fits no position of this turnout; not taken over.',
  '{quelle} meldet Adresse {adresse} grün — das passt zu keiner Lage dieser Weiche; nicht übernommen.':
    '{quelle} reports address {adresse} green — that fits no position of this turnout; not taken over.',
  '{quelle} meldet {detail} — das passt zu keiner Lage dieser Weiche; nicht übernommen.':
    '{quelle} reports {detail} — that fits no position of this turnout; not taken over.',
  'von außen umgestellt ({quelle}): Lage {lage}.': 'switched from outside ({quelle}): position {lage}.',
  'liegt am Gerät anders als gebucht ({quelle}): Lage {lage} übernommen — der Zug hält davor, bis sie wieder in der gebuchten Lage liegt.':
    'lies differently at the device than booked ({quelle}): position {lage} taken over — the train stops before it until it lies in the booked position again.',
  'lag nach dem Verbinden am Gerät anders ({quelle}): Lage {lage} übernommen.':
    'lay differently at the device after connecting ({quelle}): position {lage} taken over.',
  'ist festgelegt, wurde aber von außen umgestellt ({quelle}): liegt jetzt in Lage {lage} — bitte prüfen.':
    'is fixed, but was switched from outside ({quelle}): now lies in position {lage} — please check.',
  'meldet ihre Endlage nicht mehr ({text}) — Züge davor halten, bis sie wieder gemeldet wird.':
    'no longer reports its end position ({text}) — trains before it stop until it is reported again.',
  'meldet nach dem Stellen ihre Endlage nicht ({text}) — der Zug wartet, bis sie gemeldet wird.':
    'does not report its end position after switching ({text}) — the train waits until it is reported.',
  'nur halb gestellt — vor dem zweiten Befehl war der Gleisstrom aus. Lage unbekannt; das nächste Stellen sendet wieder beide Befehle.':
    'only half switched — track power was off before the second command. Position unknown; the next switching sends both commands again.',
  'nur halb gestellt — vor dem zweiten Befehl durfte sie nicht mehr umgestellt werden ({grund}). Lage unbekannt; das nächste Stellen sendet wieder beide Befehle.':
    'only half switched — before the second command it could no longer be switched ({grund}). Position unknown; the next switching sends both commands again.',
  'nur halb gestellt — der zweite Befehl ging nicht hinaus. Lage unbekannt; das nächste Stellen sendet wieder beide Befehle.':
    'only half switched — the second command did not go out. Position unknown; the next switching sends both commands again.',
  '{weiche} hat keine Adresse — nicht gestellt.': '{weiche} has no address — not switched.',
  'kein Schaltinterface für {weiche} — nicht gestellt': 'no switching interface for {weiche} — not switched',
  'Weiche {weiche} gebucht — nicht umgestellt': 'Turnout {weiche} booked — not switched',
  'Weiche {weiche} belegt — nicht umgestellt': 'Turnout {weiche} occupied — not switched',
  'Die Einstellung „Ausgänge tauschen“ gibt es nicht mehr. Läuft eine Weiche verkehrt herum, stelle sie an der Weiche selbst um — im Gleiseditor mit „Anschluss vertauscht (gerade ↔ abzweig)“.':
    'The setting “Swap outputs” no longer exists. If a turnout runs the wrong way round, change it at the turnout itself — in the track editor with “Connection swapped (straight ↔ diverging)”.',
  // The node bus device.
  'von außen umgestellt ({geraet}): Aspekt {aspekt} — die Fahrstraße stellt es beim nächsten Wechsel wieder.':
    'switched from outside ({geraet}): aspect {aspekt} — the route sets it again at the next change.',
  'meldet viele Weichen auf einmal anders (Neustart?) — Einstellung „nicht stellen“: es gilt die Lage am Gerät; Züge halten vor anders liegenden gebuchten Weichen.':
    'reports many turnouts differently at once (restart?) — setting “do not set”: the position at the device holds; trains stop before booked turnouts that lie differently.',
  'war kurz nicht erreichbar (Neustart?) — Einstellung „nicht stellen“: es gilt die Lage am Gerät; Züge halten vor anders liegenden gebuchten Weichen.':
    'was briefly not reachable (restart?) — setting “do not set”: the position at the device holds; trains stop before booked turnouts that lie differently.',
  'meldet viele Weichen auf einmal anders (Neustart?) — die Weichen werden nach der Einstellung „Weichen beim Verbinden“ nachgestellt.':
    'reports many turnouts differently at once (restart?) — the turnouts are set again as the setting “Turnouts on connect” says.',
  'war kurz nicht erreichbar (Neustart?) — die Weichen werden nach der Einstellung „Weichen beim Verbinden“ nachgestellt.':
    'was briefly not reachable (restart?) — the turnouts are set again as the setting “Turnouts on connect” says.',
  'hat Aspekt {befohlen} für {objekt} nicht angenommen (zeigt {aspekt}).': 'did not take aspect {befohlen} for {objekt} (shows {aspekt}).',
  'von Hand im PV-Bus-Editor erzwungen — {grund}': 'forced by hand in the PV bus editor — {grund}',
  '{weiche} ist festgelegt — nicht schaltbar. Aufheben: Bearbeiten → Weiche → „Festgelegt“.':
    '{weiche} is fixed — cannot be switched. To lift it: Edit → Turnout → “Fixed”.',
  // Signals.
  'Signal {signal}: {begriff} nicht gestellt — {zentrale} hat nicht geantwortet.': 'Signal {signal}: {begriff} not set — {zentrale} did not answer.',
  'Signal {signal}: {begriff} nicht gestellt — {zentrale} kann kein Zubehör schalten.':
    'Signal {signal}: {begriff} not set — {zentrale} cannot switch accessories.',
  'Signal {signal}: {begriff} nicht gestellt — {zentrale} kann den erweiterten Zubehörbefehl nicht. Im Signal-Inspektor die Standard-Adressen eintragen.':
    'Signal {signal}: {begriff} not set — {zentrale} does not know the extended accessory command. Enter the standard addresses in the signal inspector.',
  'Signal {signal}: {begriff} nicht gestellt — {zentrale} hat den Befehl abgelehnt.': 'Signal {signal}: {begriff} not set — {zentrale} refused the command.',
  'Lage "{begriff}" ist keinem Aspekt zugeordnet — das echte Signal behält sein letztes Bild. Zuordnung im Signal-Inspektor.':
    'Position "{begriff}" is assigned to no aspect — the real signal keeps its last aspect. Assign it in the signal inspector.',
  'von Hand gestellt: {stellung} — die Fahrstraße steuert dieses Signal nicht mehr. {weiter}':
    'set by hand: {stellung} — the route no longer controls this signal. {weiter}',
  'von Hand gestellt: {stellung} — die Fahrstraße steuert dieses Signal nicht mehr.':
    'set by hand: {stellung} — the route no longer controls this signal.',
  'Züge halten davor.': 'Trains stop before it.',
  'Zugfahrten halten davor, Rangierfahrten dürfen vorbei.': 'Train movements stop before it, shunting movements may pass.',
  'Züge fahren dahinter höchstens Langsamfahrt.': 'Trains run at slow speed at most behind it.',
  'wieder Automatik — die Fahrstraße steuert.': 'automatic again — the route controls it.',
  // The Ostrel's analog operation.
  'ALLE HALT: Analog-Halt abgelehnt — Analoglok dort von Hand prüfen!': 'STOP ALL: analog stop refused — check the analog locomotive there by hand!',
  'ALLE HALT: Analog-Halt nicht bestätigt — Analoglok dort von Hand prüfen!': 'STOP ALL: analog stop not confirmed — check the analog locomotive there by hand!',
  'Analog ist am Ostrel jetzt erlaubt und gespeichert.': 'Analog is now allowed at the Ostrel and stored.',
  'Analog ist am Ostrel jetzt ausgeschaltet und gespeichert.': 'Analog is now switched off at the Ostrel and stored.',
  'Analog läuft gerade — erst anhalten, dann einschalten.': 'Analog is running — stop it first, then switch on.',
  'Am Ostrel wird gerade gespeichert — bitte warten, bis das Speichern fertig ist.': 'The Ostrel is storing at the moment — please wait until storing is done.',
  'Der Ostrel konnte die Freigabe nicht speichern — bitte noch einmal versuchen.': 'The Ostrel could not store the release — please try again.',
  'Der Ostrel hat das Speichern nicht bestätigt — bitte die Anzeige prüfen und gegebenenfalls noch einmal schalten.':
    'The Ostrel did not confirm storing — please check the display and switch again if needed.',
  'Der Stand des Ostrels hat sich gerade geändert — bitte noch einmal schalten.': 'The state of the Ostrel has just changed — please switch again.',
  'Am Ostrel läuft ein Firmware-Update — die Freigabe lässt sich gerade nicht schalten.':
    'A firmware update is running at the Ostrel — the release cannot be switched at the moment.',
  'Dieser Ostrel kann die Analog-Freigabe nicht schalten (nur Anzeige).': 'This Ostrel cannot switch the analog release (display only).',
  'Keine Verbindung zum Ostrel — die Freigabe wurde nicht geschaltet.': 'No connection to the Ostrel — the release was not switched.',
  'Dieser Ostrel bietet keinen Analog-Fahrweg an.': 'This Ostrel offers no analog track output.',
  'Der Analog-Stand des Ostrels ist gerade unbekannt — bitte gleich noch einmal.': 'The analog state of the Ostrel is unknown at the moment — please try again shortly.',
  'Keine Antwort vom Ostrel — ob die Freigabe geschaltet wurde, ist offen; der Stand wird neu gelesen.':
    'No answer from the Ostrel — whether the release was switched is open; the state is read again.',
  'Der Ostrel hat das Schalten der Analog-Freigabe abgelehnt.': 'The Ostrel refused to switch the analog release.',
  'Die Booster dieses Ostrels sind für Analog nicht freigegeben — {kette}': 'The boosters of this Ostrel are not released for analog — {kette}',
  '„{name}“ (Adresse {adresse}) hat Firmware {firmware}, Analog braucht ab {mindest}.':
    '“{name}” (address {adresse}) has firmware {firmware}, analog needs {mindest} or later.',
  '„{name}“ (Adresse {adresse}): Firmware unbekannt — Analog braucht ab {mindest}.':
    '“{name}” (address {adresse}): firmware unknown — analog needs {mindest} or later.',
  '„{name}“ (Adresse {adresse}) ist im Bootloader — Analog braucht Firmware ab {mindest}.':
    '“{name}” (address {adresse}) is in the boot loader — analog needs firmware {mindest} or later.',
  'Der Dravo-Bus dieses Ostrels ist noch nicht gelesen — ob seine Booster Analog können, ist unbekannt.':
    'The Dravo bus of this Ostrel has not been read yet — whether its boosters can do analog is unknown.',
  '{anlass} — nicht gefahren. {grund}': '{anlass} — not driven. {grund}',
  // Why the Ostrel drives no analog locomotive, and the locks it reports.
  'Keine Verbindung zum Ostrel — Analog fährt nicht.': 'No connection to the Ostrel — analog does not drive.',
  'Der Ostrel hat den Analog-Fahrweg auf dieser Verbindung nicht freigegeben — nur Anzeige.':
    'The Ostrel has not released the analog track output on this connection — display only.',
  'Analog-Stand des Ostrels unbekannt — wird neu gelesen, bitte gleich noch einmal.':
    'Analog state of the Ostrel unknown — it is read again, please try again shortly.',
  'Keine aktuelle Antwort vom Ostrel — Analog fährt erst mit frischem Stand wieder an.':
    'No current answer from the Ostrel — analog starts again only with a fresh state.',
  'Analog ist am Ostrel nicht erlaubt (Freigabe aus).': 'Analog is not allowed at the Ostrel (release off).',
  'Die Analog-Freigabe des Ostrels ist nicht lesbar.': 'The analog release of the Ostrel cannot be read.',
  'Analog gesperrt — {kette}': 'Analog locked — {kette}',
  'Der Ostrel hat den Fahrbefehl als veraltet abgelehnt — Stand wird neu gelesen, bitte neu stellen.':
    'The Ostrel refused the drive command as outdated — the state is read again, please set it again.',
  'Richtungswechsel nur im Stand — der Ostrel hat die Analoglok angehalten.':
    'Change of direction only at a standstill — the Ostrel has stopped the analog locomotive.',
  'Ein neuerer Befehl hat diesen Analog-Befehl überholt (z. B. von einem anderen Programm).':
    'A newer command overtook this analog command (e.g. from another program).',
  'Ein Halt ging vor — der Analog-Fahrbefehl wurde nicht ausgeführt.': 'A stop came first — the analog drive command was not carried out.',
  'Ein Halt kam dazwischen — der wartende Analog-Fahrbefehl wurde verworfen.': 'A stop came in between — the waiting analog drive command was dropped.',
  'Der Analog-Fahrbefehl wartete zu lange auf die Leitung und wurde verworfen.': 'The analog drive command waited too long for the line and was dropped.',
  'Der Ostrel bestätigt das Lebenszeichen nicht — Analog fährt nicht an.': 'The Ostrel does not confirm the sign of life — analog does not start.',
  'Keine Antwort vom Ostrel — Analog-Befehl nicht bestätigt, Stand wird neu gelesen.':
    'No answer from the Ostrel — analog command not confirmed, the state is read again.',
  'Der Ostrel lehnt gerade jeden Analog-Befehl ab (läuft ein Update?).': 'The Ostrel refuses every analog command at the moment (is an update running?).',
  'Die Antwort des Ostrels passt nicht zum Analog-Befehl — nicht als ausgeführt gewertet.':
    'The answer of the Ostrel does not fit the analog command — not counted as carried out.',
  'Der Ostrel wurde neu gestartet — Analog-Befehl verworfen, bitte neu stellen.': 'The Ostrel was restarted — analog command dropped, please set it again.',
  'Die Befehlskennungen dieser Verbindung sind erschöpft — die Verbindung wird neu aufgebaut.':
    'The command numbers of this connection are used up — the connection is built up again.',
  'Der Analog-Zähler des Ostrels ist erschöpft — Ostrel neu starten.': 'The analog counter of the Ostrel is used up — restart the Ostrel.',
  'Am Ostrel läuft ein Firmware-Update — Analog ist gesperrt.': 'A firmware update is running at the Ostrel — analog is locked.',
  'Der Ostrel hat den Fahrwert abgelehnt.': 'The Ostrel refused the drive value.',
  'Der Ostrel hat den Analog-Befehl abgelehnt.': 'The Ostrel refused the analog command.',
  'Die Analogfahrt wurde unterbrochen (Halt, Fahrstrom aus, Neustart oder neue Verbindung) — sie fährt erst nach einer neuen Abfahrt wieder an.':
    'The analog run was interrupted (stop, track power off, restart or a new connection) — it starts again only after a new departure.',
  'Analog gesperrt — siehe Logbuch.': 'Analog locked — see the logbook.',
  'Gleisspannung ist aus (STOP).': 'Track voltage is off (STOP).', 'Ein Firmware-Update läuft.': 'A firmware update is running.',
  'Die Gleisprotokolle des Ostrels erlauben gerade kein Analog.': 'The track protocols of the Ostrel allow no analog at the moment.',
  'Externer Eingang oder Sniffer am Ostrel aktiv.': 'External input or sniffer active at the Ostrel.',
  'Fehler an Booster oder Gleisausgang gemeldet.': 'Fault reported at a booster or the track output.',
  'Die Ausgangskette (Booster) ist für Analog nicht freigegeben.': 'The output chain (boosters) is not released for analog.',
  'Die gespeicherte Analog-Freigabe ist nicht lesbar.': 'The stored analog release cannot be read.',
  'Die Freigabe wird gespeichert — bis dahin ist Analog gesperrt.': 'The release is being stored — until then analog is locked.',
  'Der Ostrel hat keine sichere Neustartkennung.': 'The Ostrel has no safe restart identifier.',
  'Die Analog-Ausgabe dieser Firmware ist nicht freigegeben.': 'The analog output of this firmware is not released.',
  // Why a self-update stopped, where the update page has no entry.
  'Gerade fahren {n} Zug/Züge — erst anhalten, dann aktualisieren.': '{n} train(s) are driving — stop them first, then update.',
  'Inzwischen fahren {n} Zug/Züge — Update nicht eingespielt. Erst anhalten, dann erneut aktualisieren.':
    '{n} train(s) are driving meanwhile — update not installed. Stop them first, then update again.',
  'Der Update-Helfer startet nicht: {fehler}': 'The update helper does not start: {fehler}',
  'Kein Platz für die Datei: {fehler}': 'No room for the file: {fehler}',
  // Maintenance, the vehicle database, the portal, updates and moved settings.
  'Wartung eingetragen.': 'Maintenance recorded.', 'Wartung vom {datum} nachgetragen.': 'Maintenance of {datum} recorded afterwards.',
  'Wartung fällig.': 'Maintenance due.',
  'Wartung fällig — {grund}, {weiter}, {kette}.': 'Maintenance due — {grund}, {weiter}, {kette}.',
  'Wartung fällig — {grund}, {weiter}.': 'Maintenance due — {grund}, {weiter}.',
  'Wartung fällig — {grund}.': 'Maintenance due — {grund}.',
  'Zeit {a} von {b} Tagen': 'time {a} of {b} days', 'Strecke {a} von {b}': 'distance {a} of {b}',
  'Betriebszeit {a} von {b}': 'running time {a} of {b}',
  'Wartung: 1 Lok hat die Vorgabe {zeit} Betriebszeit bekommen — im Lokprofil änderbar.':
    'Maintenance: 1 locomotive got the default of {zeit} running time — it can be changed in the locomotive profile.',
  'Wartung: {n} Loks haben die Vorgabe {zeit} Betriebszeit bekommen — im Lokprofil änderbar.':
    'Maintenance: {n} locomotives got the default of {zeit} running time — it can be changed in the locomotive profile.',
  'Aus der Lokdatenbank übernommen: {posten}.': 'Taken over from the vehicle database: {posten}.',
  // The fields of a vehicle the comparison names in "{posten}", each before its values.
  'Name': 'Name', 'Baureihe': 'Series', 'Betriebsnummer': 'Running number', 'Beschreibung': 'Description',
  'Fahrstufen': 'Speed steps', 'RailCom': 'RailCom', 'Decoder': 'Decoder', 'Bauart': 'Body type', 'Bild': 'Picture',
  'Länge': 'Length', 'Überhang vorn': 'Front overhang', 'Überhang hinten': 'Rear overhang',
  'Beschleunigung': 'Acceleration', 'Bremszeit': 'Braking time', 'Wartung nach Tagen': 'Maintenance after days',
  'Wartung nach Strecke': 'Maintenance after distance', 'Wartung nach Betriebszeit': 'Maintenance after running time',
  'Zuordnung': 'Assignment', '{n} Funktionstasten': '{n} function keys',
  // Their values in words.
  'aus': 'off', 'invertiert': 'inverted', 'ohne Richtung': 'without direction',
  'An die Lokdatenbank geschickt: {posten}.': 'Sent to the vehicle database: {posten}.',
  'Lokdatenbank: {grund} — bitte entscheiden.': 'Vehicle database: {grund} — please decide.',
  'Aus der Lokdatenbank angelegt (gehört zu den Tags dieser Anlage).': 'Created from the vehicle database (belongs to the tags of this layout).',
  'Aus der Lokdatenbank angelegt (gehört zu den Tags dieser Anlage). Adresse {adresse} fährt hier schon als „{lok}“.':
    'Created from the vehicle database (belongs to the tags of this layout). Address {adresse} already drives here as “{lok}”.',
  'Entschieden: {feld} {alt} → {neu} aus der Lokdatenbank.': 'Decided: {feld} {alt} → {neu} from the vehicle database.',
  'Entschieden: {feld} {wert} an die Lokdatenbank geschickt.': 'Decided: {feld} {wert} sent to the vehicle database.',
  'Entschieden: {feld} bleibt hier {wert} — die Lokdatenbank nimmt die Änderung nicht an (Schreibrecht?).':
    'Decided: {feld} stays {wert} here — the vehicle database does not take the change (write permission?).',
  'Mit der Lokdatenbank verbunden: „{name}“ (#{nummer}).': 'Linked with the vehicle database: “{name}” (#{nummer}).',
  'Update {von} → {nach}: geladen und geprüft, Dravo-Talvor startet neu.': 'Update {von} → {nach}: loaded and checked, Dravo-Talvor restarts.',
  'Zuglast: aus dem eingetragenen Gewicht wurde die Stufe „{zuglast}“. Ändern kannst du sie im Zug-Dialog.':
    'Train load: the weight entered became the level “{zuglast}”. You can change it in the train dialog.',
  'Sehr leicht': 'Very light', 'Leicht': 'Light', 'Normal': 'Normal', 'Schwer': 'Heavy', 'Sehr schwer': 'Very heavy',
  '"{host}" ist keine IP-Adresse: über UDP ist das Gerät nur unter seiner IP-Adresse erreichbar, bitte die IP-Adresse angeben':
    '"{host}" is not an IP address: over UDP the device can be reached only at its IP address, please enter the IP address',
  'Der RailCom-Sender mit DCC-Adresse {adresse} ließ sich nicht ansprechen ({fehler}). An einer ECoS muss die Senderadresse dort als DCC-Lok angelegt sein; sonst bleibt Kanal 2 in Doppeltraktion stumm.':
    'The RailCom transmitter with DCC address {adresse} could not be addressed ({fehler}). On an ECoS the transmitter address must be set up there as a DCC locomotive; otherwise channel 2 stays silent in double traction.',
  // Vehicle imports.
  'iTrain-Datei nicht lesbar (XML-Fehler)': 'iTrain file not readable (XML error)',
  'Die Datei ist keine iTrain-Datei: ihr Inhalt ist kein XML. Bitte die Fahrzeugliste aus iTrain als XML-Datei exportieren.':
    'The file is no iTrain file: its content is not XML. Please export the vehicle list from iTrain as an XML file.',
  'Z21-Datei nicht lesbar: die Fahrzeug-Datenbank ist beschädigt.': 'Z21 file not readable: the vehicle database is damaged.',
  'Z21-Datei zu groß oder nicht plausibel: mehr als 5000 Fahrzeuge oder 100 000 Tasten.':
    'Z21 file too large or not plausible: more than 5000 vehicles or 100 000 buttons.',
  // A station's state while it cannot be reached.
  'Nicht erreichbar — Gerät aus, im Hochfahren oder IP/Adresse falsch?':
    'Not reachable — device off, starting up, or wrong IP/address?',
  'Diesem Taster fehlt noch die Zentrale oder die Adresse.': 'This push button still lacks its command station or its address.',
  '{buehne}: die Zentrale der Bühne ist nicht erreichbar': '{buehne}: the turntable’s command station cannot be reached',
  // A station the request would use, switched on in the project but offline.
  '{zentrale} ist nicht erreichbar.': '{zentrale} cannot be reached.',
  // A refusal of the portal, in words (portal/client.cpp).
  'Die Bilddatenbank kennt den Eintrag nicht (mehr).':
    'The picture database does not know the entry (any more).',
  'Die Bilddatenbank lehnt ab: der Eintrag ist gerade gesperrt oder besteht schon.':
    'The picture database refuses: the entry is locked at the moment or exists already.',
  'Die Bilddatenbank erlaubt das diesem Konto nicht.':
    'The picture database does not allow this to this account.',
  'Die Bilddatenbank nimmt die Datei nicht an: sie ist zu groß.':
    'The picture database does not take the file: it is too large.',
  'Die Bilddatenbank bekommt gerade zu viele Anfragen — bitte etwas später noch einmal versuchen.':
    'The picture database is getting too many requests at the moment — please try again a little later.',
  'Die Bilddatenbank hat gerade eine Störung — bitte später noch einmal versuchen.':
    'The picture database has a fault at the moment — please try again later.',
  'Die Bilddatenbank hat die Anfrage abgelehnt.':
    'The picture database refused the request.',
  'Das Kaspen-Portal kennt den Eintrag nicht (mehr).':
    'The Kaspen portal does not know the entry (any more).',
  'Das Kaspen-Portal lehnt ab: der Eintrag ist gerade gesperrt oder besteht schon.':
    'The Kaspen portal refuses: the entry is locked at the moment or exists already.',
  'Das Kaspen-Portal erlaubt das diesem Konto nicht.':
    'The Kaspen portal does not allow this to this account.',
  'Das Kaspen-Portal nimmt die Datei nicht an: sie ist zu groß.':
    'The Kaspen portal does not take the file: it is too large.',
  'Das Kaspen-Portal bekommt gerade zu viele Anfragen — bitte etwas später noch einmal versuchen.':
    'The Kaspen portal is getting too many requests at the moment — please try again a little later.',
  'Das Kaspen-Portal hat gerade eine Störung — bitte später noch einmal versuchen.':
    'The Kaspen portal has a fault at the moment — please try again later.',
  'Das Kaspen-Portal hat die Anfrage abgelehnt.':
    'The Kaspen portal refused the request.',
  'Die Bilddatenbank ist gerade nicht erreichbar: {fehler}': 'The picture database cannot be reached at the moment: {fehler}',
  'Die Bilddatenbank hat die Anfrage abgelehnt (HTTP {status}).': 'The picture database refused the request (HTTP {status}).',
  'Die Bilddatenbank hat eine zu lange Antwort geschickt (mehr als {n} Bytes).': 'The picture database sent too long an answer (more than {n} bytes).',
  'Die Antwort der Bilddatenbank ist nicht lesbar: {fehler}': 'The picture database’s answer cannot be read: {fehler}',
  'Datei nicht lesbar: {fehler}': 'File not readable: {fehler}',
  // A file's cause names the file.
  'dort liegt ein Ordner, keine Datei („{pfad}“)': 'there is a folder, not a file (“{pfad}”)',
  'ein Teil des Pfads ist eine Datei, kein Ordner („{pfad}“)': 'part of the path is a file, not a folder (“{pfad}”)',
  'die Datei gibt es nicht („{pfad}“)': 'the file does not exist (“{pfad}”)',
  'keine Berechtigung für die Datei („{pfad}“)': 'no permission for the file (“{pfad}”)',
  'der Datenträger ist voll („{pfad}“)': 'the disk is full (“{pfad}”)',
  'von Hand, bewusst über den Stand von {geraet} ({zeit})': 'by hand, deliberately over the state of {geraet} ({zeit})',
  'Firmware-Download fehlgeschlagen: {fehler}': 'Firmware download failed: {fehler}',
  // Locomotive maintenance: a written change whose new status could not be fetched.
  'Wartung eingetragen — der neue Stand ließ sich nicht holen: {fehler}':
    'Maintenance recorded — the new status could not be fetched: {fehler}',
  'Wartung entfernt — der neue Stand ließ sich nicht holen: {fehler}':
    'Maintenance entry removed — the new status could not be fetched: {fehler}',
  'Das Kaspen-Portal ist gerade nicht erreichbar: {fehler}': 'The Kaspen portal cannot be reached at the moment: {fehler}',
  'Das Kaspen-Portal ist gerade nicht erreichbar — bitte die Internetverbindung prüfen und es später noch einmal versuchen.':
    'The Kaspen portal cannot be reached at the moment — please check the internet connection and try again later.',
  'Das Kaspen-Portal hat die Anfrage abgelehnt (HTTP {status}).': 'The Kaspen portal refused the request (HTTP {status}).',
  'Das Kaspen-Portal hat eine zu lange Antwort geschickt (mehr als {n} Bytes).': 'The Kaspen portal sent too long an answer (more than {n} bytes).',
  'Die Antwort des Kaspen-Portals ist nicht lesbar: {fehler}': 'The Kaspen portal’s answer cannot be read: {fehler}',
  'Das Portal hat abgelehnt (Status {status}, {kennung}).': 'The portal refused (status {status}, {kennung}).',
  'Das Portal hat abgelehnt (Status {status}).': 'The portal refused (status {status}).',
  // The maintenance of the bus modules.
  'Das Netzteil bietet {volt} V nicht an.': 'The supply does not offer {volt} V.',
  'Konfiguration wurde geschrieben, konnte aber nicht zurückgelesen werden: {fehler}':
    'The configuration was written but could not be read back: {fehler}',
  // Switching outputs, uncouplers and push buttons.
  'Knoten {knoten} → Zustand {zustand}': 'Node {knoten} → state {zustand}',
  '{proto} {adresse} → Aspekt {aspekt}': '{proto} {adresse} → aspect {aspekt}',
  '{proto} {adresse} → rot': '{proto} {adresse} → red',
  '{proto} {adresse} → grün': '{proto} {adresse} → green',
  // What an accessory command put on the wire, as turnouts, lights and uncouplers report it.
  'Adresse {adresse} rot': 'Address {adresse} red',
  'Adresse {adresse} grün': 'Address {adresse} green',
  'Adresse {adresse} Aspekt {aspekt} (erweitert)': 'Address {adresse} aspect {aspekt} (extended)',
  '{proto} Adresse {adresse} rot': '{proto} address {adresse} red',
  '{proto} Adresse {adresse} grün': '{proto} address {adresse} green',
  '{proto} Adresse {adresse} rot, {ms} ms': '{proto} address {adresse} red, {ms} ms',
  '{proto} Adresse {adresse} grün, {ms} ms': '{proto} address {adresse} green, {ms} ms',
  '{proto} Adresse {adresse} Zustand {zustand}': '{proto} address {adresse} state {zustand}',
  '„{zentrale}“ kann keinen Ausgang „{proto}“ schalten.': '“{zentrale}” cannot switch an output “{proto}”.',
  'Die Adresse gehört zu „{name}“ im Gleisplan — die stellt der Weichen-Baustein.':
    'The address belongs to “{name}” in the track plan — the turnout block sets it.',
  'Die Adresse bewegt die Drehscheibe „{name}“ (Märklin 74861) — die stellt der Sirdal selbst.':
    'The address moves the turntable “{name}” (Märklin 74861) — the Sirdal sets it itself.',
  'Die Adresse gehört zum Signal „{name}“ — dessen Bild stellt der Sirdal selbst.':
    'The address belongs to the signal “{name}” — the Sirdal sets its aspect itself.',
  'Die Adresse gehört zum Bahnübergang „{name}“ — dessen Schranken stellt der Sirdal selbst.':
    'The address belongs to the level crossing “{name}” — the Sirdal sets its barriers itself.',
  'Die Adresse gehört zu „{name}“ im Gleisplan — die schaltest du dort mit einem Klick.':
    'The address belongs to “{name}” in the track plan — switch it there with a click.',
  'Die gewählte Zentrale gibt es nicht, oder sie darf nicht schalten.':
    'The chosen command station does not exist, or it may not switch.',
  '„{kasten}“ schaltet nicht: {grund}': '“{kasten}” does not switch: {grund}',
  '„{kasten}“ hat keinen gültigen Knoten (1–256) — der Kasten würde nichts schalten.':
    '“{kasten}” has no valid node (1–256) — the block would switch nothing.',
  '„{kasten}“ hat keine gültige Adresse (1–2048) — der Kasten würde nichts schalten.':
    '“{kasten}” has no valid address (1–2048) — the block would switch nothing.',
  '„{kasten}“: dieses Entkupplungsgleis gibt es im Gleisplan nicht mehr.':
    '“{kasten}”: this uncoupler track is no longer in the track plan.',
  '„{kasten}“ löst nichts aus: „{name}“ hat noch keine Zentrale oder Adresse — im Gleiseditor am Entkupplungsgleis eintragen.':
    '“{kasten}” triggers nothing: “{name}” has no command station or address yet — enter them at the uncoupler track in the track editor.',
  // The portal account and its device sign-in.
  'Die Freigabe wurde abgelehnt.': 'The approval was refused.',
  'Der Code ist abgelaufen. Bitte neu anmelden.': 'The code has expired. Please sign in again.',
  'Zu viele Abfragen. Bitte neu anmelden.': 'Too many requests. Please sign in again.',
  'Die Geräte-Anmeldung ist auf dem Portal noch nicht eingerichtet.': 'Device sign-in is not set up on the portal yet.',
  'Das Portal drosselt gerade. Bitte später erneut versuchen.': 'The portal is throttling requests. Please try again later.',
  'bereits angemeldet': 'already signed in',
  'Portal lieferte keinen Code': 'The portal delivered no code',
  'Angemeldet als {neu} — das ist ein ANDERES Konto als zuletzt ({alt}). Fahrzeuge, Bilder und gespeicherte Zuordnungen dieser Anlage gehören zum vorherigen Konto und sind hier nicht sichtbar.':
    'Signed in as {neu} — this is a DIFFERENT account than last time ({alt}). Vehicles, pictures and stored assignments of this layout belong to the previous account and are not visible here.',
  // The accessory CV card's remarks and refusals.
  'Zurückgelesen — der Decoder hat den Wert übernommen.': 'Read back — the decoder has taken the value.',
  'Zurückgelesen: der Decoder meldet {gelesen} statt {wert} — nicht übernommen (nur lesen? außerhalb des Bereichs? siehe Handbuch).':
    'Read back: the decoder reports {gelesen} instead of {wert} — not taken (read only? out of range? see the manual).',
  'Von {zentrale} angenommen (POM) — auf Wunsch nicht zurückgelesen.': 'Accepted by {zentrale} (POM) — not read back, as asked.',
  'Von {zentrale} angenommen (POM), Rücklesen ohne RailCom-Antwort — unbestätigt.':
    'Accepted by {zentrale} (POM), no RailCom answer to the read-back — unconfirmed.',
  'Von {zentrale} angenommen (POM). Bestätigen geht nur, wo jemand RailCom hört — an {ort} hört niemand.':
    'Accepted by {zentrale} (POM). Confirming works only where someone hears RailCom — nobody hears it at {ort}.',
  'Gesendet (POM). Dieser Decoder hängt laut Projekt an der Anlage hinter Boostern — dort hört niemand RailCom, darum keine Bestätigung.':
    'Sent (POM). By the project this decoder is on the layout behind boosters — nobody hears RailCom there, so no confirmation.',
  'Adress-CV — der Decoder hört danach auf die neue Adresse; zurücklesen erst unter ihr.':
    'Address CV — the decoder then listens to the new address; read it back only there.',
  'CV 8 schreiben ist beim Zubehördecoder der Reset auf Werkswerte — angenommen; ein Rücklesen zeigt wieder die Herstellerkennung, nie den Schreibwert.':
    'Writing CV 8 resets an accessory decoder to its factory values — accepted; a read-back shows the manufacturer id again, never the value written.',
  'An {zentrale} hört niemand RailCom — Zubehör-CVs lesen geht dort nicht. Schreiben (POM) geht trotzdem.':
    'Nobody hears RailCom at {zentrale} — accessory CVs cannot be read there. Writing (POM) still works.',
  'Zubehöradresse muss 1..{n} sein.': 'The accessory address must be 1..{n}.',
  'Keine Antwort von Zubehöradresse {adresse} (CV {cv}) an {zentrale} — hängt der Decoder am Gleis, ist er richtig verdrahtet und RailCom an ihm eingeschaltet?':
    'No answer from accessory address {adresse} (CV {cv}) at {zentrale} — is the decoder connected to the track, wired correctly and RailCom switched on in it?',
  'An {zentrale} läuft schon ein Zubehör-CV-Zugriff — bitte abwarten.':
    'An accessory CV access is already running at {zentrale} — please wait.',
  'CV {cv} nimmt bei diesem Decodertyp nur {von}–{bis} — {wert} wäre keine gültige Adresse.':
    'CV {cv} takes only {von}–{bis} with this decoder type — {wert} would be no valid address.',
  'Auf dem Programmiergleis liegt {gelesen}, erwartet war {erwartet}. Nichts gelesen, nichts geschrieben.':
    'The programming track holds {gelesen}; {erwartet} was expected. Nothing read, nothing written.',
  'CV 1 und CV 9 sind die Adresse selbst — ein Abgleich, wer aufliegt, wäre zirkulär. Angezeigt, aber nicht gemerkt.':
    'CV 1 and CV 9 are the address itself — checking who lies there would be circular. Shown, but not remembered.',
  'Diesem Decoder ist kein Typ zugeordnet. Ohne Typ ist unbekannt, ob CV 9 zur Adresse gehört — darum kein Abgleich und kein Merken.':
    'No type is assigned to this decoder. Without a type it is unknown whether CV 9 belongs to the address — so no check and nothing remembered.',
  'An {zentrale} hängt kein betriebsbereiter Dravo-Prograv — anderen Ostrel wählen.':
    'No Dravo Prograv ready for use is connected to {zentrale} — choose another Ostrel.',
  'An {zentrale} läuft gerade ein Zubehör-CV-Zugriff — die Weichenzählung bitte danach umstellen.':
    'An accessory CV access is running at {zentrale} — please switch the turnout counting afterwards.',
  'Trockenbetrieb: {zug} ist in {block} auf {anderer} aufgefahren — auf der echten Anlage wäre das ein Unfall.':
    'Dry run: {zug} ran into {anderer} in {block} — on the real layout that would be an accident.',
  'Im Trockenbetrieb arbeitet die Simulation mit eigenen Geräten — die Weichenzählung bitte nach dem Verlassen der Simulation umstellen.':
    'In the dry run the simulation works with devices of its own — please switch the turnout counting after leaving the simulation.',
  'Die Weichenzählung dieser Zentrale wird nicht im Projekt geführt und lässt sich hier nicht umstellen.':
    'The turnout counting of this command station is not kept in the project and cannot be switched here.',
  'Adresse {adresse} gehört zu „{weiche}“ — bitte über die Artikel-Karte oder das Gleisbild schalten.':
    'Address {adresse} belongs to “{weiche}” — please switch it from the article card or the track diagram.',
  'An {zentralen} läuft gerade ein Zubehör-CV-Zugriff — bitte abwarten':
    'An accessory CV access is running at {zentralen} — please wait',
  'Die Adresse {adresse} von „{lok}“ liegt außerhalb des {proto}-Bereichs 1…{hoechstens} — bitte eine Adresse aus diesem Bereich eintragen.':
    'The address {adresse} of “{lok}” lies outside the {proto} range 1…{hoechstens} — please enter an address from this range.',
  '„{lok}“ hat dieselbe Adresse {adresse} ({proto}) an „{zentrale}“ wie „{erste}“ — beide Decoder hören auf dieselben Befehle. Bitte jeder Lok eine eigene Adresse geben.':
    '“{lok}” has the same address {adresse} ({proto}) at “{zentrale}” as “{erste}” — both decoders listen to the same commands. Please give every locomotive its own address.',
  ...Object.fromEntries(AUSKUNFT.flatMap(([de, en]) => [['{block}' + de, '{block}' + en],
                                                         ['Weiche {weiche}' + de, 'Turnout {weiche}' + en]])),
  'Alle {n} Minuten von {von} bis {bis}': 'Every {n} minutes from {von} to {bis}',
  'Am Eingang „{eingang}“ von „{kasten}“ hängt kein Kabel — von dort kann ihn nie etwas auslösen.':
    'No wire is connected to input “{eingang}” of “{kasten}” — nothing can ever trigger it from there.',
  'Anfahren sehr verschieden träge (CV 3): „{a}“ braucht für dasselbe Tempo {faktor}-mal so lange wie „{b}“ — beim Anfahren laufen die Loks auseinander':
    'Very different acceleration (CV 3): “{a}” takes {faktor} times as long as “{b}” for the same speed — the locomotives drift apart when starting',
  'Aus {block} führt für diesen Zug keine Ausfahrt hinaus': 'No exit leads out of {block} for this train',
  'Aus {block} käme der Zug nicht wieder heraus': 'The train would not get out of {block} again',
  'Bahnhof „{bahnhof}“ steht auf Stop — Abfahrt gehalten': 'Station “{bahnhof}” is set to stop — departure held',
  'Baustein {n} hat keine Kennung': 'Building block {n} has no id',
  'Baustein „{kasten}“ ({art}) hat keinen Ausgang „{ausgang}“': 'Building block “{kasten}” ({art}) has no output “{ausgang}”',
  'Baustein „{kasten}“ ({art}) hat keinen Eingang „{eingang}“': 'Building block “{kasten}” ({art}) has no input “{eingang}”',
  'Baustein „{kasten}“ ({art}) ist ein Sensor und hat keinen Eingang': 'Building block “{kasten}” ({art}) is a sensor and has no input',
  'Baustein „{kasten}“ ({art}) zeigt auf kein Objekt': 'Building block “{kasten}” ({art}) points to no object',
  'Baustein „{kasten}“ hat nur einen Ausgang': 'Building block “{kasten}” has only one output',
  'Baustein „{kasten}“ ist mit sich selbst verkabelt': 'Building block “{kasten}” is wired to itself',
  'Baustein „{kasten}“: unbekannte Art „{art}“': 'Building block “{kasten}”: unknown kind “{art}”',
  'Baustein-Kennung „{id}“ kommt zweimal vor': 'Building block id “{id}” occurs twice',
  'Bremsen sehr verschieden träge (CV 4): „{a}“ braucht für dasselbe Tempo {faktor}-mal so lange wie „{b}“ — beim Bremsen laufen die Loks auseinander':
    'Very different braking (CV 4): “{a}” takes {faktor} times as long as “{b}” for the same speed — the locomotives drift apart when braking',
  'Das Heck hält noch {weichen}': 'The tail still holds {weichen}',
  'Das Heck hält noch {weichen} — es fehlen {cm} cm (Zuglänge + Schutzstrecke)':
    'The tail still holds {weichen} — {cm} cm are missing (train length + safety distance)',
  'Das Heck ragt {cm} cm aus dem Block — {weichen} gilt als belegt': 'The tail sticks out {cm} cm from the block — {weichen} counts as occupied',
  'Das Heck steht noch auf {weichen} — es ragt {cm} cm aus dem Block': 'The tail still stands on {weichen} — it sticks out {cm} cm from the block',
  'Das Tempo „{tempo}“ ist in den Anlagen-Einstellungen nicht gesetzt — die Lok würde nicht losfahren. Trag es dort ein oder wähle hier eine eigene Geschwindigkeit.':
    'The speed “{tempo}” is not set in the layout settings — the locomotive would not start. Enter it there or choose a speed of its own here.',
  'Davor liegt ein Impuls von {impuls}, diese Verzögerung verlangt aber {noetig} ununterbrochen — so kommt hier nie etwas an. Gemeint ist vermutlich „alles später“: dann kommt der Impuls unverändert wieder, nur {noetig} versetzt. Sonst hilft „nur das Ausschalten“ (Nachlauf) oder eine Zeit unter {impuls}.':
    'Before it lies a pulse of {impuls}, but this delay needs {noetig} without a break — so nothing ever arrives here. Probably “everything later” is meant: then the pulse comes again unchanged, only {noetig} later. Otherwise “only the switching off” (run-on) or a time below {impuls} helps.',
  'Der Ablauf „{plan}“ ist ausgeschaltet.': 'The sequence “{plan}” is switched off.',
  'Der Bahnhof lässt diesen Zug nicht nach {block}': 'The station does not let this train into {block}',
  'Der Weg über {block} ist noch nicht frei — der Zug wartet.': 'The way through {block} is not free yet — the train waits.',
  'Der Zug fährt höchstens {kmh} km/h, weil „{lok}“ nicht schneller kann': 'The train runs at most {kmh} km/h because “{lok}” cannot go faster',
  'Die Führungslok von „{zug}“ gibt es im Projekt nicht mehr — die anderen Loks bekommen keine abgeglichenen Fahrbefehle':
    'The lead locomotive of “{zug}” is no longer in the project — the other locomotives get no matched drive commands',
  'Die Kennlinie von „{lok}“ reicht nur bis Fahrstufe {n} — darüber schätzt Dravo-Talvor das Tempo':
    'The speed curve of “{lok}” only reaches step {n} — above it Dravo-Talvor estimates the speed',
  'Die letzte Fahrt wurde abgelehnt: {grund}': 'The last run was refused: {grund}',
  'Die letzte Abfahrt fiel aus: {grund}': 'The last departure did not happen: {grund}',
  'Das Ziel gibt es im Projekt nicht mehr (gelöscht oder nur in der Simulation angelegt) — im Ablauf ein neues Ziel wählen.':
    'The target is no longer in the project (removed, or made only in the simulation) — choose a new target in the sequence.',
  // The names the program gives what it makes itself: the dry run's virtual devices and sensor
  // modules (a user's names are not looked up).
  'Virtuelle Zentrale (Simulation)': 'Virtual command station (simulation)',
  'Virtueller Rückmelder (Simulation)': 'Virtual feedback module (simulation)',
  'Sim-Melder {nr}': 'Sim sensor module {nr}',
  // The calibration run's speed keeper, as it answers the start.
  'Eichlok fährt mit Stufe {stufe} ({cms} cm/s)': 'Reference loco runs at step {stufe} ({cms} cm/s)',
  'kein Eich-Tempo gewählt — die Fahrstufe stellst du selbst am Regler':
    'no calibration speed chosen — you set the speed step yourself on the throttle',
  'Hardware offline — es wird nur gemessen, gefahren wird nicht': 'Hardware offline — only measuring, nothing is driven',
  'keine führende Lok mit Adresse — die Fahrstufe stellst du selbst am Regler':
    'no lead locomotive with an address — you set the speed step yourself on the throttle',
  'Sende-Kanal voll — Fahrbefehl NICHT abgesetzt, bitte am Regler fahren':
    'Send channel full — drive command NOT sent, please drive with the throttle',
  // The remedy after a train that finds no exit from its block.
  'Hier hilft kein Warten: entweder von Hand herausfahren, oder im Gleisplan eine Ausfahrt öffnen (Einbahn, Gattung, Fahrzeug-Regel) bzw. dem Bahnhof das Kopfmachen für diese Gattung erlauben.':
    'Waiting does not help here: either drive out by hand, or open an exit in the track plan (one-way, category, vehicle rule) or let the station reverse trains of this category.',
  // What went on the wire for a turnout, after its new position.
  '{zentrale} Adresse {adresse} Zustand {zustand}': '{zentrale} address {adresse} state {zustand}',
  // A build whose route dispatcher is not armed refuses every route so.
  'Fahrstraßen-Dispatcher ist aus (DRAVO_DISPATCHER=1 nötig)': 'Route dispatcher is off (DRAVO_DISPATCHER=1 needed)',
  'der Fahrstraßen-Dispatcher ist aus (DRAVO_DISPATCHER=1 nötig)': 'the route dispatcher is off (DRAVO_DISPATCHER=1 needed)',
  // Why a timetable line does not run.
  'Der Zug steht nicht auf der Anlage.': 'The train is not on the layout.',
  'Das Ziel ist gesperrt.': 'The destination is locked.',
  'Kein Zug gewählt.': 'No train chosen.', 'Kein Ziel gewählt.': 'No destination chosen.',
  'Kein Wochentag gewählt.': 'No weekday chosen.',
  'Die Uhrzeit fehlt oder ist nicht lesbar.': 'The time is missing or cannot be read.',
  'Keine Modellzeit — die Uhr der Anlage läuft nicht.': 'No model time — the layout’s clock is not running.',
  'Kein Gleis frei — der Zug wartet vor dem Bahnhof.': 'No track free — the train waits before the station.',
  '{zug} hält noch eine Fahrstraße nach {block} — erst wenn sie angekommen oder freigegeben ist, fährt der Fahrplan den Zug':
    '{zug} still holds a route to {block} — only once it has arrived or is released does the timetable drive the train',
  '{zug} steht mit der Nase am Prellbock — die einzige Ausfahrt aus {block} liegt HINTER dem Zug. Gefahren wird nur vorwärts aus der Nase heraus: mit ⟳ drehen oder von Hand herausfahren.':
    '{zug} stands with its nose at the buffer stop — the only exit from {block} lies BEHIND the train. Trains only drive forwards out of the nose: turn it with ⟳ or drive it out by hand.',
  '{block} hat keine Nachbarn — von hier führt kein Gleis weg': '{block} has no neighbours — no track leads away from here',
  'Doppelt geführt: „{lok}“ ist zugleich Führungslok von „{zug}“ — beide Züge schicken ihr Fahrbefehle':
    'Led twice: “{lok}” is also the lead locomotive of “{zug}” — both trains send it drive commands',
  'Eine Weiche vor {block} braucht die eigene Straße noch in der anderen Lage': 'A turnout before {block} is still needed in the other position by the own route',
  'Eingang „{eingang}“ von Baustein „{kasten}“ ist doppelt belegt — setze ein ODER dazwischen':
    'Input “{eingang}” of building block “{kasten}” is connected twice — put an OR in between',
  'Endgültig angehalten in {block}: auch nach {n} Versuchen kein Fortschritt — bitte nachsehen, dann Automatik aus und wieder an':
    'Stopped for good in {block}: no progress even after {n} attempts — please check, then switch automatic off and on again',
  'Angehalten — fährt erst weiter, wenn die Automatik aus und wieder an geschaltet wird':
    'Stopped — runs on only once automatic is switched off and on again',
  'Hand an „{lok}“ — Automatik angehalten; aus und wieder an schickt den Zug weiter':
    'Hand on “{lok}” — automatic stopped; switching it off and on again sends the train on',
  'Mehrfachtraktion angehalten — Automatik aus und wieder an schickt den Zug weiter':
    'Multiple traction stopped — switching automatic off and on again sends the train on',
  'Wendet — fährt gleich in Gegenrichtung ab': 'Turning — departs in the opposite direction shortly',
  'Gleiche Adresse {adr} an derselben Zentrale bei „{a}“ und „{b}“ — beide hören denselben Fahrbefehl, ein Abgleich zwischen ihnen ist nicht möglich':
    'Same address {adr} at the same command station for “{a}” and “{b}” — both hear the same drive command, they cannot be matched',
  'Gleisstück {weiche} meldet belegt': 'Track piece {weiche} reports occupied',
  'Gleisstück {weiche} meldet belegt (Kontakt {kontakt} an {zentrale})': 'Track piece {weiche} reports occupied (contact {kontakt} at {zentrale})',
  'Hinter {block} geht kein Gleis weiter': 'No track goes on behind {block}',
  'Höchstgeschwindigkeiten weit auseinander: „{a}“ schafft {va} km/h, „{b}“ nur {vb} km/h — ohne Kennlinie der Führungslok begrenzt Dravo-Talvor den Zug nicht':
    'Top speeds far apart: “{a}” reaches {va} km/h, “{b}” only {vb} km/h — without a speed curve of the lead locomotive Dravo-Talvor does not limit the train',
  'In Pfeilrichtung (zu {wohin}) gerade kein Ziel: {grund}': 'In the arrow’s direction (towards {wohin}) no target at the moment: {grund}',
  'In {block} steht ein anderer Zug': 'Another train stands in {block}',
  'In {block} steht {wer}': '{wer} stands in {block}',
  'Kabel führt zu einem Baustein, den es nicht gibt („{id}“)': 'A wire leads to a building block that does not exist (“{id}”)',
  'Kabel geht von einem Baustein aus, den es nicht gibt („{id}“)': 'A wire starts at a building block that does not exist (“{id}”)',
  // The forced stops as the logbook and the alarms have them (finished texts, matched here).
  'Wachhund: {zug} macht keinen Fortschritt — Zwangshalt in {block} (Restweg eingefroren bei {cm} cm)':
    'Watchdog: {zug} makes no progress — forced stop in {block} (remaining distance frozen at {cm} cm)',
  'Wachhund: {zug} macht keinen Fortschritt — Zwangshalt in {block} (Restweg eingefroren bei {cm} cm) — {weiter}':
    'Watchdog: {zug} makes no progress — forced stop in {block} (remaining distance frozen at {cm} cm) — {weiter}',
  'Wachhund: {zug} macht keinen Fortschritt — Zwangshalt in {block} (Restweg eingefroren bei {cm} cm; Melder {melder} von {naechster} seit {s} s erwartet)':
    'Watchdog: {zug} makes no progress — forced stop in {block} (remaining distance frozen at {cm} cm; sensor {melder} of {naechster} expected for {s} s)',
  'Wachhund: {zug} macht keinen Fortschritt — Zwangshalt in {block} (Restweg eingefroren bei {cm} cm; Melder {melder} von {naechster} seit {s} s erwartet) — {weiter}':
    'Watchdog: {zug} makes no progress — forced stop in {block} (remaining distance frozen at {cm} cm; sensor {melder} of {naechster} expected for {s} s) — {weiter}',
  'lag nach dem Verbinden anders als gedacht ({quelle}), während ihr Melder belegt meldet — bitte sofort prüfen.':
    'was in another position than expected after connecting ({quelle}) while its sensor reports occupied — please check at once.',
  'wurde von außen umgestellt ({quelle}), während ihr Melder belegt meldet — bitte sofort prüfen.':
    'was switched from outside ({quelle}) while its sensor reports occupied — please check at once.',
  'lag nach dem Verbinden unter {zentrale} anders als gedacht ({quelle}) — bitte prüfen.':
    'was in another position than expected after connecting under {zentrale} ({quelle}) — please check.',
  'eigener Block-Melder dunkel, aber vor dem Zug meldet Weiche {weiche} belegt: steht er mit der Spitze darauf?':
    'own block sensor dark, but turnout {weiche} ahead of the train reports occupied: does its head stand on it?',
  'RailCom liest die Lok auf {melder}, den der Gleisplan keinem Abschnitt zuordnet: sie ist nicht stromlos, der Sirdal sieht sie dort nur nicht. Abschnitt eintragen oder Melder auflegen':
    'RailCom reads the locomotive on {melder}, which the track plan assigns to no section: it is not without power, the Sirdal just does not see it there. Enter the section or assign the sensor',
  'Wachhund: {zug} macht in {block} auch nach {n} Versuchen keinen Fortschritt — endgültig angehalten, die Straße bleibt gebucht. Bitte nachsehen (hängt er fest, ist er entgleist?); Automatik aus und wieder an oder neu aufstellen gibt ihn frei':
    'Watchdog: {zug} makes no progress in {block} even after {n} attempts — stopped for good, the route stays booked. Please check (is it stuck, has it derailed?); switching automatic off and on again or placing it anew releases it',
  'Echo für Fahrstufe {stufe} blieb aus (gesehen: {gesehen}) — Zwangshalt für {zug} (Straße bleibt gebucht)':
    'No echo for speed step {stufe} (seen: {gesehen}) — forced stop for {zug} (the route stays booked)',
  '{grund} — Nothalt für {zug}, Auftrag beendet (Straße bleibt gebucht)':
    '{grund} — emergency stop for {zug}, order ended (the route stays booked)',
  '{zug}: Halt gesendet, aber KEIN Melder-Beleg im Zielblock — Straße bleibt gebucht, bitte nachsehen (Schienen-Dreck? Zug hängt?)':
    '{zug}: stop sent, but NO sensor report in the target block — the route stays booked, please check (dirty rails? train stuck?)',
  'Kein Fortschritt in {block} — Melder ausgefallen oder Zug hängt': 'No progress in {block} — sensor failed or train stuck',
  'Kein Fortschritt in {block}: der Fahrstrom ist aus': 'No progress in {block}: the track power is off',
  'Kein Fortschritt in {block}: der Melder dort ist dunkel — wohl stromlos liegengeblieben (Weichen-Herzstück?), bitte anschieben':
    'No progress in {block}: its sensor is dark — probably stalled without power (turnout frog?), please give it a push',
  'Kein Fortschritt in {block}: vor dem Zug meldet Weiche {weiche} belegt — steht er mit der Spitze darauf?':
    'No progress in {block}: turnout {weiche} ahead of the train reports occupied — does its head stand on it?',
  'Kein Fortschritt: RailCom liest den Zug auf {melder} — diesen Melder kennt der Gleisplan nicht':
    'No progress: RailCom reads the train on {melder} — the track plan does not know this sensor',
  'Keine Adresse bei „{lok}“ — diese Lok bekommt keine Fahrbefehle und wird nur mitgezogen':
    'No address for “{lok}” — this locomotive gets no drive commands and is only pulled along',
  'Keine brauchbare Kennlinie bei „{lok}“ — Abgleich nicht möglich, die Loks fahren anteilig gleiche Fahrstufe':
    'No usable speed curve for “{lok}” — no matching possible, the locomotives run on proportionally equal steps',
  'Kreuzung {weiche} gehört der Fahrstraße von {wer}': 'Crossing {weiche} belongs to the route of {wer}',
  'Kreuzung {weiche} gehört einer anderen Fahrstraße': 'Crossing {weiche} belongs to another route',
  'Langsamer als {kmh} km/h kann der Zug nicht gleichmäßig fahren — „{lok}“ fährt schon auf Fahrstufe 1 so schnell':
    'The train cannot run evenly slower than {kmh} km/h — “{lok}” already runs that fast on step 1',
  'Lok Adresse {n}': 'Locomotive address {n}',
  'Mehrfachtraktion nur an einer Zentrale — „{lok}“ hängt an {zentrale}, „{fuehrung}“ an {zentrale2}':
    'Multiple traction only at one command station — “{lok}” is at {zentrale}, “{fuehrung}” at {zentrale2}',
  'Rückt im Gleis nach, sobald {block} frei ist': 'Moves up on the track as soon as {block} is free',
  'Rückwärts fährt der Zug höchstens {kmh} km/h, weil „{lok}“ nicht schneller kann':
    'In reverse the train runs at most {kmh} km/h because “{lok}” cannot go faster',
  'Tasche aus {bloecke}: jeder Block darin hat eine Ausfahrt, aber keine führt wieder hinaus':
    'Pocket of {bloecke}: every block in it has an exit, but none leads out again',
  'Um {zeit}': 'At {zeit}',
  'Verschiedene Fahrstufen: „{a}“ fährt mit {na}, „{b}“ mit {nb} Fahrstufen — Dravo-Talvor rechnet die Stufe für jede Lok um':
    'Different speed steps: “{a}” runs with {na}, “{b}” with {nb} steps — Dravo-Talvor converts the step for each locomotive',
  'Von {block} aus ist kein Halteplatz erreichbar': 'No stop room can be reached from {block}',
  'Vor {block} liegt eine Weiche nicht, wie der Weg sie braucht — im Stellwerk wird nichts von selbst gestellt':
    'A turnout before {block} does not lie as the way needs it — in interlocking mode nothing is switched by itself',
  'Vorwärts fährt der Zug höchstens {kmh} km/h, weil „{lok}“ nicht schneller kann':
    'Forwards the train runs at most {kmh} km/h because “{lok}” cannot go faster',
  'Wagen {n} dieses Zuges hat keine gepflegte Länge — dann steht die Strecke nicht fest, und es wird gar nicht gefahren. Trag die Länge am Fahrzeug ein.':
    'Car {n} of this train has no length entered — then the distance is not known and nothing is driven. Enter the length at the vehicle.',
  'Weiche {weiche}': 'Turnout {weiche}',
  'Weiche {weiche} direkt vor dem Zug meldet belegt — vermutlich steht seine Spitze darauf, so kommt er nicht weiter. Ein Stück zurücksetzen oder die Weiche freischieben':
    'Turnout {weiche} right ahead of the train reports occupied — probably its head stands on it, so it cannot go on. Back up a little or push the turnout clear',
  'Weiche {weiche} gehört der Fahrstraße von {wer}': 'Turnout {weiche} belongs to the route of {wer}',
  'Weiche {weiche} gehört einer anderen Fahrstraße': 'Turnout {weiche} belongs to another route',
  'Weiche {weiche} hat für diese Lage keine Adresse': 'Turnout {weiche} has no address for this position',
  'Weiche {weiche} hängt an derselben Adresse und gehört der Fahrstraße von {wer}':
    'Turnout {weiche} shares the address and belongs to the route of {wer}',
  'Weiche {weiche} hängt an derselben Adresse und gehört einer anderen Fahrstraße':
    'Turnout {weiche} shares the address and belongs to another route',
  'Weiche {weiche} hängt an derselben Adresse und ist belegt — sie liefe beim Stellen mit':
    'Turnout {weiche} shares the address and is occupied — it would move along when switching',
  'Weiche {weiche} hängt an derselben Adresse wie eine andere Weiche dieses Wegs, die anders liegen müsste':
    'Turnout {weiche} shares the address of another turnout of this way that would have to lie differently',
  'Weiche {weiche} ist festgelegt — die andere Lage gibt es nicht': 'Turnout {weiche} is fixed — the other position does not exist',
  'Weiche {weiche} ist noch für {wer} gebucht — das Heck steht darauf': 'Turnout {weiche} is still booked for {wer} — the tail stands on it',
  'Weiche {weiche} liegt falsch — Hand- und Federweichen stellt niemand von selbst':
    'Turnout {weiche} lies wrong — nobody switches hand and spring turnouts by themselves',
  'Weiche {weiche} liegt nicht, wie der Weg sie braucht — im Stellwerk wird nichts von selbst gestellt':
    'Turnout {weiche} does not lie as the way needs it — in interlocking mode nothing is switched by itself',
  'Weiche {weiche} liegt unter dem Heck von {wer}': 'Turnout {weiche} lies under the tail of {wer}',
  'Weiche {weiche} liegt unter dem Heck von {wer} ({wo})': 'Turnout {weiche} lies under the tail of {wer} ({wo})',
  'Weiche {weiche} liegt unter mehreren Zügen': 'Turnout {weiche} lies under several trains',
  'Weiche {weiche} meldet belegt': 'Turnout {weiche} reports occupied',
  'Weiche {weiche} meldet belegt (Kontakt {kontakt} an {zentrale})': 'Turnout {weiche} reports occupied (contact {kontakt} at {zentrale})',
  'Weiche {weiche} meldet ihre Endlage nicht — der Zug wartet, bis sie wieder gemeldet wird':
    'Turnout {weiche} does not report its end position — the train waits until it is reported again',
  'Weiche {weiche} wurde von außen umgestellt — der Zug wartet, bis sie wieder richtig liegt':
    'Turnout {weiche} was switched from outside — the train waits until it lies right again',
  'Weiche {weiche}: diese Lage trägt denselben Aspekt wie eine andere Lage': 'Turnout {weiche}: this position carries the same aspect as another position',
  'Zu „{zug}“ gehören Loks, die es im Projekt nicht mehr gibt ({n}) — sie bekommen keine Fahrbefehle':
    '“{zug}” has locomotives that are no longer in the project ({n}) — they get no drive commands',
  'Zufällig, im Mittel alle {n} Minuten': 'At random, every {n} minutes on average',
  'Zufällig, im Mittel alle {n} Minuten, von {von} bis {bis}': 'At random, every {n} minutes on average, from {von} to {bis}',
  '{a} und {b}': '{a} and {b}',
  '{bahnhof}: {grund}': '{bahnhof}: {grund}',
  '{block}': '{block}',
  '{block} gehört zu einer anderen Fahrstraße': '{block} belongs to another route',
  '{block} gehört zur Fahrstraße von {wer}': '{block} belongs to the route of {wer}',
  '{block} hat keinen Fahrstrom — Kurzschluss oder Booster aus': '{block} has no track power — short circuit or booster off',
  // The reasons of a halt the cab signal shows (begriff.cpp).
  '{block} hat keinen Fahrstrom': '{block} has no track power',
  '{block} ist belegt': '{block} is occupied',
  '{block} ist gesperrt': '{block} is locked',
  'Fahrstraße endet in {block}': 'The route ends in {block}',
  'keine Fahrstraße gebucht': 'no route booked',
  'Fahrweg noch nicht gestellt': 'the way is not set yet',
  'Zug hat das Signal bereits passiert': 'the train has already passed the signal',
  '{block} ist Einbahn in der Gegenrichtung': '{block} is one-way in the other direction',
  '{block} ist belegt oder gebucht': '{block} is occupied or booked',
  '{block} ist belegt — das Ende von {wer} ({wo}) steht darin': '{block} is occupied — the end of {wer} ({wo}) stands in it',
  '{block} ist belegt — das Ende von {wer} steht darin': '{block} is occupied — the end of {wer} stands in it',
  '{block} ist belegt — dort steht {wer}': '{block} is occupied — {wer} stands there',
  '{block} ist belegt — {wer} fährt gerade hindurch': '{block} is occupied — {wer} is passing through',
  '{block} ist ein Durchfahrblock (nächsten Block mitbuchen) — dort hält kein Zug von selbst':
    '{block} is a through block (book the next block along) — no train stops there by itself',
  '{block} ist ein Durchfahrblock und wird nur mit dem Block dahinter gebucht: {grund}':
    '{block} is a through block and is only booked with the block behind it: {grund}',
  '{block} ist frei, aber zu kurz: {platz} cm bis zum Haltepunkt, der Zug ist {lang} cm lang':
    '{block} is free but too short: {platz} cm up to the stop point, the train is {lang} cm long',
  '{block} ist für diese Lok gesperrt (Regel am Block)': '{block} is closed to this locomotive (rule of the block)',
  '{block} ist für diesen Zug gesperrt (Regel am Block)': '{block} is closed to this train (rule of the block)',
  '{block} ist gesperrt 🔒': '{block} is locked 🔒',
  '{block} ist nicht elektrifiziert': '{block} is not electrified',
  '{block} ist nur ein knapper Halteplatz: das Heck bliebe auf Weiche {weiche} stehen, und die braucht {wer} noch für seine Fahrt':
    '{block} is only a tight stop room: the tail would stay on turnout {weiche}, and {wer} still needs it for its run',
  '{block} ist nur ein knapper Halteplatz: das Heck bliebe in {heck} stehen, und den braucht {wer} noch für seine Fahrt':
    '{block} is only a tight stop room: the tail would stay in {heck}, and {wer} still needs it for its run',
  '{block} ist zu kurz für diesen Zug': '{block} is too short for this train',
  '{block} ist zu kurz: {platz} cm bis zum Haltepunkt, der Zug ist {lang} cm lang':
    '{block} is too short: {platz} cm up to the stop point, the train is {lang} cm long',
  '{block} liegt auf eingleisiger Strecke und wird nur bis zu ihrem Ende gebucht: {grund}':
    '{block} lies on single track and is only booked up to its end: {grund}',
  '{block} liegt auf eingleisiger Strecke — dort hält kein Zug von selbst': '{block} lies on single track — no train stops there by itself',
  '{block} lässt die Gattung dieses Zuges nicht zu': '{block} does not admit the class of this train',
  '{block} lässt die Gattung dieses Zuges nur in der Gegenrichtung zu': '{block} admits the class of this train only in the other direction',
  '{block} lässt diese Lok nur in der Gegenrichtung zu (Regel am Block)': '{block} admits this locomotive only in the other direction (rule of the block)',
  '{block} lässt diesen Zug nur in der Gegenrichtung zu (Regel am Block)': '{block} admits this train only in the other direction (rule of the block)',
  '{block} meldet belegt': '{block} reports occupied',
  '{block} steht nicht im Gleisplan': '{block} is not in the track plan',
  '{block} wäre frei, ist aber kein Bahnhofsgleis': '{block} would be free but is no station track',
  '{block}: Ziel am Block abgeschaltet — dort hält kein Zug von selbst': '{block}: target switched off at the block — no train stops there by itself',
  '{block}: hinein erst nach {wer} — sonst müsste {wer} am Ende der Kehrschleife auf Weiche {weiche} warten':
    '{block}: in only after {wer} — else {wer} would have to wait for turnout {weiche} at the end of the reversing loop',
  '{block}: {code}': '{block}: {code}',
  '{bloecke} sind frei, aber zu kurz: {platz} cm bis zum Haltepunkt, der Zug ist {lang} cm lang':
    '{bloecke} are free but too short: {platz} cm up to the stop point, the train is {lang} cm long',
  '{cm}': '{cm}',
  '{erster} bis {letzter}': '{erster} to {letzter}',
  // The days of a timetable entry, parts of the sentences above.
  'jeden Tag': 'every day', 'montags': 'Mondays', 'dienstags': 'Tuesdays', 'mittwochs': 'Wednesdays',
  'donnerstags': 'Thursdays', 'freitags': 'Fridays', 'samstags': 'Saturdays', 'sonntags': 'Sundays',
  '{grund} — Dravo-Talvor fährt hier nicht selbst, von Hand hinausfahren': '{grund} — Dravo-Talvor does not drive here by itself, drive out by hand',
  '{grund} — gegenseitige Blockade: {kette}': '{grund} — mutual blockade: {kette}',
  '{grund} — {wer} kommt selbst nicht weiter': '{grund} — {wer} cannot go on itself',
  '{grund}; {wer} wartet selbst: {weiter}': '{grund}; {wer} waits itself: {weiter}',
  '{kopf}, {rest}': '{kopf}, {rest}',
  '{signal} steht von Hand auf Halt': '{signal} is set to stop by hand',
  '{signal} zeigt von Hand Rangierfahrt — Zugfahrten halten davor': '{signal} shows shunting by hand — train runs stop before it',
  '{wann}, {tage}.': '{wann}, {tage}.',
  '{weichen}': '{weichen}',
  '{weiche}: Gleisstrom der Zentrale aus — nicht gestellt': '{weiche}: track power of the command station off — not switched',
  '{weiche}: Lage war unbekannt — in Grundstellung gestellt': '{weiche}: position was unknown — set to its basic position',
  '{weiche}: Schaltfehler — {fehler}': '{weiche}: switching error — {fehler}',
  '{weiche}: auf eine andere Lage festgelegt': '{weiche}: fixed to another position',
  '{weiche}: daneben steht {zug} ohne bekannte Länge oder Richtung — nicht gestellt':
    '{weiche}: {zug} stands next to it without a known length or direction — not switched',
  '{weiche}: die Fahrsteuerung hat nicht geantwortet': '{weiche}: the train control did not answer',
  '{weiche}: diese Lage trägt denselben Aspekt wie eine andere Lage': '{weiche}: this position carries the same aspect as another position',
  '{weiche}: dieser Lage ist keine Adresse zugeordnet': '{weiche}: no address is assigned to this position',
  '{weiche}: hat eine Adresse, aber keine eindeutige Zentrale — nicht gestellt': '{weiche}: has an address but no unique command station — not switched',
  '{weiche}: ihr Melder hat noch keine Auskunft gegeben — nicht gestellt': '{weiche}: its sensor has given no information yet — not switched',
  '{weiche}: ihr Melder meldet belegt': '{weiche}: its sensor reports occupied',
  '{weiche}: ihr Melder meldet belegt (Kontakt {kontakt} an {zentrale})': '{weiche}: its sensor reports occupied (contact {kontakt} at {zentrale})',
  '{weiche}: in der Fahrstraße von {zug}': '{weiche}: in the route of {zug}',
  '{weiche}: in einer gebuchten Fahrstraße': '{weiche}: in a booked route',
  '{weiche}: liegt unter Zug {zug}': '{weiche}: lies under train {zug}',
  '{weiche}: liegt unter einem Zug': '{weiche}: lies under a train',
  '{weiche}: ohne Belegungsprüfung gestellt — ob ein Zug darauf steht, weiß Dravo-Talvor hier nicht':
    '{weiche}: switched without an occupancy check — Dravo-Talvor does not know here whether a train stands on it',
  '{wer} fährt gerade durch {block}': '{wer} is passing through {block}',
  '{wer} fährt gerade über Weiche {weiche}': '{wer} is passing over turnout {weiche}',
  '{zentrale} meldet sich noch nicht — in ein paar Sekunden noch einmal abfahren': '{zentrale} does not report yet — depart again in a few seconds',
  '„{kasten}“ hat die Lage „{lage}“ nicht — dieses Bauteil kennt {lagen}.': '“{kasten}” has no position “{lage}” — this part knows {lagen}.',
  '„{kasten}“ hat die Lage „{lage}“ nicht — dieses Bauteil kennt {lagen}. Der Kasten würde nichts stellen.':
    '“{kasten}” has no position “{lage}” — this part knows {lagen}. The building block would switch nothing.',
  '„{kasten}“ hat {n} Lagen — bei „folgt“ gibt es keine eine „andere Lage“. Sag, welche Lage bei AUS gelten soll, sonst wird beim Ausgehen nichts gestellt.':
    '“{kasten}” has {n} positions — with “follows” there is no single “other position”. Say which position applies at OFF, else nothing is switched when it goes off.',
  '„{kasten}“ hängt an nichts — dieser Baustein wird nie wahr.': '“{kasten}” is connected to nothing — this building block never becomes true.',
  '„{kasten}“ soll {soll} Wagenlängen weit fahren — an diesem Zug hängen nur {da} Wagen. So wird gar nicht gefahren.':
    '“{kasten}” is to drive {soll} car lengths — only {da} cars are on this train. So nothing is driven.',
  '→ {ziel} (Weichen folgen)': '→ {ziel} (turnouts follow)',
  '→ {ziel} (fahren)': '→ {ziel} (drive)',
  '→ {ziel} (rangieren)': '→ {ziel} (shunt)',
  '→ {ziel} ({modus})': '→ {ziel} ({modus})',
};

// The automation editor's catalogue of building blocks as the server sends it: the kinds, their
// descriptions and short forms, their settings and choices.
export const KATALOG = {
  'Abfahrt-Anfrage': 'Departure request', 'Block belegt': 'Block occupied', 'Melder': 'Sensor',
  'Punkt im Block': 'Point in block', 'Taste': 'Button', 'Tempowechsel': 'Speed change', 'Uhrzeit': 'Time of day',
  'Flanke': 'Edge', 'Einer nach dem anderen': 'One after another', 'NICHT': 'NOT', 'ODER': 'OR', 'Puls': 'Pulse',
  'Schritt': 'Step', 'Speicher': 'Latch', 'Strecke gefahren': 'Distance driven', 'UND': 'AND', 'Verzögerung': 'Delay',
  'Entkuppler': 'Uncoupler', 'Fahrstraße': 'Route', 'Fahre Strecke': 'Drive distance', 'Fahrstufe': 'Speed step',
  'Abfahrt freigeben': 'Release departure', 'Lok-Funktion': 'Loco function', 'Schaltdecoder': 'Accessory decoder',
  'Weiche': 'Turnout',
  // settings
  'Adresse': 'Address', 'Art': 'Kind', 'Aspekt bei AUS': 'Aspect at OFF', 'Aspekt bei EIN': 'Aspect at ON',
  'Ausgang bei EIN': 'Output at ON', 'Auslöser': 'Trigger', 'Band bis (cm)': 'Band to (cm)', 'Band von (cm)': 'Band from (cm)',
  'Dauer': 'Duration', 'Fahrtrichtung': 'Direction of travel', 'Geschwindigkeit (km/h)': 'Speed (km/h)', 'Knoten': 'Node',
  'Lage bei AUS': 'Position at OFF', 'Lage bei EIN': 'Position at ON', 'Modus': 'Mode', 'Pause dazwischen': 'Pause between',
  'Protokoll': 'Protocol', 'Richtung': 'Direction', 'Strecke (cm)': 'Distance (cm)', 'Strecke angeben': 'Give the distance',
  'Tempo': 'Speed', 'Uhr': 'Clock', 'Vorhalt (cm)': 'Lead (cm)', 'Vorrang, wenn beides kommt': 'Priority when both come',
  'Wagenlängen': 'Car lengths', 'Wartezeit': 'Waiting time', 'Wirkung': 'Effect', 'Wochentage': 'Weekdays',
  'Ziel (für die Fahrstraße)': 'Target (for the route)', 'Ziel': 'Target', 'Zufall': 'Random', 'Zug': 'Train',
  'Zustand bei AUS': 'State at OFF', 'Zustand bei EIN': 'State at ON', 'Zwischenziele': 'Intermediate targets',
  'alle … Minuten': 'every … minutes', 'bis': 'to', 'gilt als': 'counts as', 'nur diese Gattungen': 'only these classes',
  'nur diese Züge': 'only these trains', 'nur in diesen Blöcken': 'only in these blocks', 'reagiert auf': 'reacts to',
  'spätestens nach': 'at the latest after', 'verlängert sich bei neuem Impuls': 'extends on a new pulse', 'von': 'from',
  'wechselt in': 'changes to', '…bis (Zufall)': '…to (random)',
  'Block': 'Block', 'Entkupplungsgleis': 'Uncoupler', 'Lok': 'Locomotive', 'Zentrale': 'Command station',
  'Funktionstaste': 'Function key', 'der auslösende Zug': 'the triggering train', 'der wartende Zug': 'the waiting train',
  'die auslösende Lok': 'the triggering locomotive', 'die andere Lage': 'the other position', 'keine': 'none',
  '— keiner —': '— none —', '— wohin der Auslöser sagt —': '— where the trigger says —',
  // what each kind does, and its short form
  'Impuls rein → Ausgang für eine feste Zeit an': 'Pulse in → output on for a fixed time',
  'Knopf in der Werkstatt — auslösen, ohne dass ein Zug fährt': 'Button in the workshop — trigger without a train running',
  'Pfiff, Licht, Sound': 'Whistle, light, sound',
  'an, sobald der Zug seit dem Signal weit genug gefahren ist': 'on as soon as the train has driven far enough since the signal',
  'an, solange der Belegtmelder belegt ist': 'on while the occupancy sensor is occupied',
  'an, solange ein Zug im Block steht': 'on while a train stands in the block',
  'an, wenn ALLE Eingänge an sind': 'on when ALL inputs are on',
  'an, wenn MINDESTENS EIN Eingang an ist': 'on when AT LEAST ONE input is on',
  'bucht eine Fahrstraße zu einem Block und fährt sie ab': 'books a route to a block and drives it',
  'ein Impuls zur eingestellten Zeit — einmal, im Takt oder zufällig, an den gewählten Wochentagen':
    'a pulse at the set time — once, at intervals or at random, on the chosen weekdays',
  'ein Impuls, wenn der Zug eine Stelle überfährt': 'a pulse when the train passes a spot',
  'ein Impuls, wenn ein Zug der Automatik in die gewählte Tempostufe wechselt':
    'a pulse when an automatic train changes to the chosen speed level',
  'ein Impuls, wenn sich der Eingang ändert': 'a pulse when the input changes',
  'ein Schritt einer Kette: an „aktiv“ hängen die Aktionen, „fertig“ weckt den nächsten':
    'a step of a chain: the actions hang on “active”, “done” wakes the next',
  'ein Zug will hier losfahren und wartet auf die Freigabe': 'a train wants to depart here and waits for the release',
  'fährt eine bestimmte Strecke weit und hält dann von selbst': 'drives a given distance and then stops by itself',
  'gibt am Entkupplungsgleis aus dem Gleisplan einen Puls, sobald das Signal kommt':
    'gives a pulse at the uncoupler of the track plan as soon as the signal comes',
  'gibt den Eingang später wieder aus': 'gives the input out again later',
  'kehrt den Eingang um': 'inverts the input',
  'lässt den wartenden Zug losfahren': 'lets the waiting train depart',
  'lässt eine Lok fahren, solange das Signal anliegt': 'lets a locomotive run while the signal is present',
  'lässt immer nur EINEN Eingang durch, bis der fertig ist': 'lets only ONE input through at a time, until it is done',
  'merkt sich ein „an“, bis das Rücksetzen kommt — die Lok kommt vom Setzen':
    'keeps an “on” until the reset comes — the locomotive comes from the set',
  'schaltet eine Zubehör-Adresse (DCC, Motorola) oder einen Pravik-Vortell-Knoten':
    'switches an accessory address (DCC, Motorola) or a Pravik-Vortell node',
  'stellt eine Weiche aus dem Gleisplan (auch Schranke, Läutwerk, wenn sie dort als Weiche stehen)':
    'sets a turnout of the track plan (also barrier, bell, when they are there as turnouts)',
  'Knopf zum Prüfen': 'Button for testing', 'Zug wechselt das Tempo': 'Train changes speed', 'alle Eingänge an': 'all inputs on',
  'belegt = an': 'occupied = on', 'einer zur Zeit': 'one at a time', 'fährt': 'drives', 'fährt ein Stück': 'drives a bit',
  'fährt zum Block': 'drives to the block', 'gibt frei': 'releases', 'hält den Zustand': 'holds the state', 'kehrt um': 'inverts',
  'läuft, dann weiter': 'runs, then on', 'mindestens einer an': 'at least one on', 'misst die Fahrstrecke': 'measures the distance',
  'schlägt zur Zeit': 'strikes at the time', 'später': 'later', 'wartet auf Freigabe': 'waits for release',
  // inputs and outputs
  'Start': 'Start', 'Weiter, wenn': 'Go on when', 'Abbruch': 'Abort', 'Setzen': 'Set', 'Rücksetzen': 'Reset',
  'Aktiv': 'Active', 'Fertig': 'Done', 'Angekommen': 'Arrived', 'Abgelehnt': 'Refused',
  // choices
  'in Zentimetern': 'in centimetres', 'in Wagenlängen': 'in car lengths', 'DCC Basic': 'DCC Basic', 'DCC Extended': 'DCC Extended',
  'Motorola': 'Motorola',
  'Pravik-Vortell-Knoten': 'Pravik-Vortell node', 'egal — in beide Richtungen': 'any — both directions',
  'vorwärts (Ende 0 → Ende 1)': 'forwards (end 0 → end 1)', 'rückwärts (Ende 1 → Ende 0)': 'backwards (end 1 → end 0)',
  'fahren — Weichen werden gestellt': 'drive — turnouts are set',
  'Weichen folgen — nur Wege, die schon passend liegen': 'turnouts follow — only ways that already lie right',
  'rangieren — darf wenden, Tempo gedeckelt': 'shunt — may reverse, speed capped',
  'an/aus — folgt dem Eingang': 'on/off — follows the input', 'nur einschalten': 'switch on only', 'nur ausschalten': 'switch off only',
  'umschalten (an ↔ aus)': 'toggle (on ↔ off)', 'folgt — EIN das eine, AUS das andere': 'follows — ON the one, OFF the other',
  'nur schalten, wenn das Signal KOMMT': 'switch only when the signal COMES', 'umschalten — bei jedem Signal das andere': 'toggle — the other one at each signal',
  'folgt — EIN die eine Lage, AUS die andere': 'follows — ON the one position, OFF the other',
  'nur stellen, wenn das Signal KOMMT': 'set only when the signal COMES',
  'umschalten — bei jedem Signal in die andere Lage': 'toggle — to the other position at each signal',
  'Gerade': 'Straight', 'Abzweig': 'Diverging', 'grün (gerade)': 'green (straight)', 'rot (abzweig)': 'red (diverging)',
  'Halt': 'Stop', 'Kriechen an den Haltepunkt': 'Creep to the stop point', 'Rangiertempo': 'Shunting speed',
  'Weichentempo': 'Turnout speed', 'Bahnhofstempo': 'Station speed', 'Block-Tempo': 'Block speed', 'Strecke (freie Fahrt)': 'Line (clear run)',
  'Zugkopf': 'Train head', 'Zugschluss': 'Train end', 'Modellzeit — die Uhr der Anlage': 'Model time — the layout’s clock',
  'Systemzeit — die Uhr des Rechners': 'System time — the computer’s clock', 'Rangieren': 'Shunting',
  'eigene Geschwindigkeit …': 'own speed …', 'feste Fahrstufe': 'fixed speed step',
  'alles später — der Eingang kommt unverändert wieder': 'everything later — the input comes again unchanged',
  'nur das Ausschalten — bleibt noch an (Nachlauf)': 'only the switching off — stays on a while (run-on)',
  'nur das Einschalten — nur was lange genug anliegt': 'only the switching on — only what is present long enough',
  'beide Kanten — kurze Impulse kommen gar nicht durch': 'both edges — short pulses do not get through at all',
  'Setzen — bleibt im Zweifel AN': 'Set — stays ON when in doubt', 'Rücksetzen — geht im Zweifel AUS': 'Reset — goes OFF when in doubt',
  'das Einschalten': 'the switching on', 'das Ausschalten': 'the switching off', 'beides': 'both',
  'Taster — an, solange gedrückt': 'Push button — on while pressed', 'Schalter — rastet: ein Klick an, der nächste aus': 'Switch — latches: one click on, the next off',
  'vorwärts': 'forwards', 'rückwärts': 'backwards',
};

// The hints of the catalogue's settings.
export const HINWEISE = {
  "Alle drei reagieren nur darauf, dass sich am Eingang etwas ÄNDERT — ein Plan, an dem gerade nichts passiert, legt nie eine Weiche um, und eine Handschaltung bleibt stehen. „folgt“ schaltet in beide Richtungen (Schranke zu und wieder auf), „nur stellen“ und „umschalten“ reagieren allein auf das KOMMEN des Signals. „umschalten“ geht dabei von der Lage aus, die WIRKLICH anliegt.":
    "All three react only to the input CHANGING — a plan where nothing is happening never throws a turnout, and a manual setting stays. “follows” switches both ways (barrier down and up again), “set only” and “toggle” react only to the signal COMING. “toggle” starts from the position that is REALLY there.",
  "Aus = genau so lang, egal wie oft neu ausgelöst wird.":
    "Off = exactly this long, however often it is triggered anew.",
  "Aus der Kommandoliste des Pravik-Vortells.":
    "From the command list of the Pravik-Vortell.",
  "Bei Modellzeit gilt der Wochentag der Zentrale, wenn sie eine Woche führt (Z21), sonst der des Rechners.":
    "With model time the weekday of the command station applies when it keeps a week (Z21), else that of the computer.",
  "Beide Eingänge können im selben Takt anliegen — am Bahnübergang etwa, wenn hinter dem ausfahrenden Zug schon der nächste einfährt. Dann bleibt der Übergang besser geschlossen.":
    "Both inputs can be present in the same tick — at a level crossing, say, when the next train comes in behind the departing one. Then the crossing had better stay closed.",
  "Der Block, in dem der Zugkopf beim Wechsel steht.":
    "The block the train's head stands in at the change.",
  "Die Anlage lebt in ihrer eigenen Zeit; „18:00 Feierabendverkehr“ meint sie. Die Systemzeit ist für alles, was am echten Tag hängt.":
    "The layout lives in its own time; “18:00 rush hour” means that. System time is for everything tied to the real day.",
  "Die Namen der Zustände kommen aus der Kommandoliste — was sie bewirken, legt das Kommando des Knotens fest.":
    "The names of the states come from the command list — what they do is set by the node's command.",
  "Die Zubehör-Adresse, wie sie am Decoder eingestellt ist (ab 1).":
    "The accessory address as set at the decoder (from 1).",
  "Ein Aspekt bleibt stehen, bis ein anderer kommt. Welcher was zeigt, steht in der Anleitung des Decoders.":
    "An aspect stays until another comes. Which shows what is in the decoder's manual.",
  "Ein BAND, kein Punkt: Melder-Aussetzer versetzen den Zugkopf um 9–11 cm.":
    "A BAND, not a point: sensor dropouts move the train's head by 9–11 cm.",
  "Ende des Zeitfensters, auch über Mitternacht (22:00 bis 4:00). Leer = bis zum Ende des Tages.":
    "End of the time window, also across midnight (22:00 to 4:00). Empty = to the end of the day.",
  "Für wen die Uhr schlägt. Ein Aktor weiter vorn, der „die auslösende Lok“ fährt oder schaltet, nimmt diesen Zug. Leer = die Uhr gibt keinen Zug mit.":
    "Whom the clock strikes for. An actor further on that drives or switches “the triggering locomotive” takes this train. Empty = the clock passes no train on.",
  "Gemessen wird ab dem Moment, in dem das Signal kommt — vorwärts wie rückwärts. Geht das Signal weg, beginnt die Messung beim nächsten Mal neu.":
    "Measured from the moment the signal comes — forwards and backwards alike. When the signal goes, the measurement starts afresh next time.",
  "Gezählt werden die Wagen, die WIRKLICH am Zug hängen, vom führenden Ende her — und ihre gepflegten Längen summiert. Fehlt eine, wird nicht gefahren.":
    "Counted are the cars REALLY on the train, from the leading end — and their entered lengths added up. If one is missing, nothing is driven.",
  "Leer = nur einmal zur Von-Zeit. Mit dem Würfel ist es der Abstand im Mittel.":
    "Empty = only once at the from-time. With the dice it is the average interval.",
  "Not-Deckel: kommt „Weiter, wenn“ bis dahin nicht, geht es trotzdem weiter. 0 = kein Deckel. Bei einem Schritt, an dem eine Fahrstufe hängt, gehört einer gesetzt — sonst fährt die Lok weiter, während die Kette wartet.":
    "Emergency cap: if “Go on when” has not come by then, it goes on anyway. 0 = no cap. A step with a speed step on it should have one — else the locomotive keeps running while the chain waits.",
  "Nur bei „folgt“: wohin die Weiche geht, wenn das Signal wieder weggeht. Bei zwei Lagen genügt „die andere Lage“.":
    "Only with “follows”: where the turnout goes when the signal goes away again. With two positions “the other position” will do.",
  "Roh an den Decoder, ohne Kennlinie — bei jeder Lok etwas anderes.":
    "Raw to the decoder, without a speed curve — different for every locomotive.",
  "So lange bleibt der Schritt mindestens stehen, bevor er weitergibt.":
    "The step stays at least this long before it passes on.",
  "Vorbild-Geschwindigkeit. Was daraus auf der Anlage wird, rechnet der Sirdal aus Maßstab und der gelernten Kennlinie DIESER Lok.":
    "Prototype speed. What it becomes on the layout the Sirdal works out from the scale and the learned speed curve of THIS locomotive.",
  "Weiter vorne wartet ein Aktor auf „die auslösende Lok“. Eine Taste hat keine — hier sagst du, für wen sie steht.":
    "Further on an actor waits for “the triggering locomotive”. A button has none — here you say whom it stands for.",
  "Wie an der Laterne: im Zeitfenster zufällig, im Mittel alle … Minuten. Ohne Fenster den ganzen Tag.":
    "As with the street lamp: at random within the time window, every … minutes on average. Without a window all day.",
  "Wie schnell, solange das Signal anliegt. Geht es weg, hält die Lok an — eine Rangierfahrt ist damit so lang wie ihr Puls.":
    "How fast while the signal is present. When it goes, the locomotive stops — a shunting run is then as long as its pulse.",
  "Zugschluss nur mit gepflegter Zuglänge — sonst löst nichts aus.":
    "Train end only with an entered train length — else nothing triggers.",
  "Zum genauen Positionieren Kriechtempo: beim Anhalten rollt eine Lok mit eingetragener Bremsverzögerung noch ein Stück aus.":
    "Creep speed for exact positioning: when stopping, a locomotive with an entered braking delay still rolls on a little.",
  "Über der Wartezeit: dann wird bei jedem Start dazwischen gewürfelt. 0 oder kleiner = feste Zeit.":
    "Above the waiting time: then each start picks at random in between. 0 or less = fixed time.",
  "„Alles später“ ist das echte Verzögerungsglied: was hereinkommt, kommt unverändert wieder heraus, nur später — ein Impuls bleibt ein Impuls. „Nachlauf“ wirkt dagegen sofort und bleibt danach noch stehen (Bahnübergang). Die beiden letzten VERLANGEN, dass der Eingang die Zeit ununterbrochen anliegt — ein kürzerer Impuls kommt dann gar nicht erst durch.":
    "“Everything later” is the true delay element: what comes in comes out again unchanged, only later — a pulse stays a pulse. “Run-on” on the other hand acts at once and then stays a while (level crossing). The last two REQUIRE the input to be present for the whole time without a break — a shorter pulse then does not get through at all.",
};
