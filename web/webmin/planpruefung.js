// The track plan check panel ("?panel=planpruefung"): the findings of GET
// /api/gleisplan/pruefung in the answer's order, errors and warnings told apart, the number of
// errors and blocks, a refresh, and a click on a finding with a target that shows the object on
// the track page of the window that opened the panel (else of every open window); docked, in
// the main window itself. Every text
// from the server goes in as text, never as HTML.

import { serverText, t, woerterbuchErgaenzen } from './sprache.js';
import { el, element } from './dialog.js';

woerterbuchErgaenzen({
  'Neu prüfen': 'Check again',
  'Fehler': 'Error',
  'Warnung': 'Warning',
  '{fehler} Fehler · {bloecke} Blöcke': '{fehler} errors · {bloecke} blocks',
  '{fehler} Fehler · {bloecke} Block': '{fehler} errors · {bloecke} block',
  'Keine Befunde — der Gleisplan ist in Ordnung.': 'No findings — the track plan is fine.',
  'Die Prüfung ist fehlgeschlagen: {fehler}': 'The check failed: {fehler}',
  'Im Gleisbild zeigen': 'Show on the track page',
  'Prüft …': 'Checking …',
});

// The track plan check's fixed finding texts and hints.
woerterbuchErgaenzen({
  // blocks and the track as laid
  'Im Block-Inspektor je Melder die Länge seines Abschnitts eintragen oder eine Eichfahrt laufen lassen. Bis dahin raten Haltepunkt und Bremskurve.':
    'Enter the length of each sensor\'s section in the block inspector or run a calibration run. Until then stop point and braking curve are guesses.',
  'Jede Meldung über diesen Namen ist damit mehrdeutig — im Logbuch, im Fahrplan, in der Zielauswahl. Zeile anklicken und den Block im Inspektor umbenennen.':
    'Every message about this name is ambiguous then — in the log, in the timetable, in the target choice. Click the line and rename the block in the inspector.',
  'Zwei Blöcke, deren Anker im selben Abschnitt liegen, decken dasselbe Gleis ab — Belegung, Halt und Fahrstraße wissen dann nicht, welcher gemeint ist. Einen der beiden löschen oder eine Trennstelle setzen. Häufigster Anlass: ein Übergabepunkt mit „Block läuft durch“, an dem vorher beidseits ein eigener Block lag.':
    'Two blocks whose anchors lie in the same section cover the same track — occupancy, stop and route then do not know which one is meant. Delete one of them or set a separator. Most common cause: a transfer point with “block runs through” that used to have a block of its own on each side.',
  'Im Bild sieht es aus wie ein Gleis. Zwei Stücke zwischen denselben Enden gibt es auf der Anlage nicht. Das überzählige Stück im Bearbeiten wählen und löschen.':
    'In the picture it looks like one track. Two pieces between the same ends do not exist on the layout. Select the extra piece in editing and delete it.',
  'Dort endet der Block ohnehin, denn über die Weiche läuft er nicht weiter. Die Trennstelle kann weg; soll der Block schon vor der Weiche enden, gehört sie aufs Gleis davor.':
    'The block ends there anyway, since it does not run on over the turnout. The separator can go; if the block is to end before the turnout, it belongs on the track before it.',
  'Hinter dem Gleisende geht es nicht weiter — dort ist ohnehin Schluss. Die Trennstelle kann weg.':
    'Nothing goes on behind the track end — it stops there anyway. The separator can go.',
  'Über eine Weiche läuft kein Block — an Weichen enden Blöcke von selbst. Die Trennstelle kann weg; soll der Block schon vor der Weiche enden, gehört sie aufs Gleis davor.':
    'No block runs over a turnout — blocks end at turnouts by themselves. The separator can go; if the block is to end before the turnout, it belongs on the track before it.',
  'Über dieses Bauteil läuft kein Block, an ihm endet der Block ohnehin. Die Trennstelle kann weg.':
    'No block runs over this part, the block ends at it anyway. The separator can go.',
  'Im Bild sieht es verbunden aus, aber die beiden Teile liegen übereinander statt Ende an Ende. Für den Sirdal endet das Gleis hier — kein Zug fährt über diese Stelle. Eines der beiden Teile im Bearbeiten kürzen oder verschieben, bis es am anderen einrastet.':
    'In the picture it looks connected, but the two parts lie on top of each other instead of end to end. For the Sirdal the track ends here — no train runs over this spot. Shorten or move one of the two parts in editing until it snaps onto the other.',
  'Im Bild sieht es verbunden aus, aber verbunden ist nur, was weniger als 8 px auseinanderliegt. Für den Sirdal endet das Gleis hier — kein Zug fährt über diese Stelle. Eines der beiden Teile im Bearbeiten an das andere ziehen, bis es einrastet.':
    'In the picture it looks connected, but only what lies less than 8 px apart is connected. For the Sirdal the track ends here — no train runs over this spot. Drag one of the two parts to the other in editing until it snaps in.',
  'Das ist die Folge der nicht verbundenen Stelle oben in der Liste, nicht der Einbahn: dort die beiden Teile im Bearbeiten zusammenziehen, bis sie einrasten. Steht dieser Befund danach noch, die Einbahnen ansehen.':
    'This follows from the unconnected spot further up in the list, not from the one-way rule: drag the two parts together there in editing until they snap in. If this finding is still there afterwards, look at the one-way rules.',
  'Ein Wendezug (Steuerwagen) fährt dort rückwärts wieder heraus — für ihn ist das kein Fehler. Alle anderen brauchen die Gattungs-Freigabe ↩ dieses Bahnhofs; fehlt sie, bleiben sie stehen.':
    'A push-pull train (driving trailer) backs out there again — for it this is no error. All others need this station’s category release ↩; without it they stay where they are.',
  'Am einfachsten wird dieser Block selbst Einbahn in derselben Fahrtrichtung — dann fährt von dieser Seite niemand mehr hinein. Sonst die Einbahn des Nachbarn ändern, oder den Block einem Bahnhof zuschlagen und dort das Kopfmachen freigeben. Bleibt alles, wie es ist, bleibt jeder Zug stehen, der von dieser Seite hineinfährt.':
    'Simplest is to make this block one-way in the same direction too — then nobody enters from this side any more. Otherwise change the neighbour’s one-way rule, or add the block to a station and release reversing there. If everything stays as it is, every train that enters from this side gets stuck.',
  // plan pieces
  'Ohne Adresse kann der Sirdal sie nicht stellen, plant aber über sie hinweg. Adresse eintragen — oder, wenn sie wirklich von Hand gestellt wird, im Inspektor als Hand- bzw. Auffahrweiche kennzeichnen.':
    'Without an address the Sirdal cannot switch it, but plans over it. Enter the address — or, if it really is switched by hand, mark it in the inspector as a hand or trailable turnout.',
  'Der Sirdal findet keine eindeutige Zentrale für sie (mehrere sind zum Schalten freigegeben, oder keine spricht ihr Protokoll) und stellt sie deshalb nie — der Zug fährt, wie die Weiche gerade liegt. Im Weichen-Inspektor die Zentrale wählen.':
    'The Sirdal finds no unique command station for it (several are released for switching, or none speaks its protocol) and so never switches it — the train runs the way the turnout happens to lie. Choose the command station in the turnout inspector.',
  'Jede Meldung über diesen Namen ist damit mehrdeutig — im Logbuch, beim RC-Wächter, im Block-Menü. Namen eindeutig vergeben.':
    'Every message about this name is ambiguous then — in the log, at the RC guard, in the block menu. Give unique names.',
  'Der Sirdal sieht dieses Stück nicht: ein Zug darauf taucht in keiner Belegung auf. Entweder einem Block zuschlagen (Anker/Trennstellen prüfen) oder eine Melder-Adresse eintragen — als Verbindungsgleis reicht das.':
    'The Sirdal does not see this piece: a train on it shows up in no occupancy. Either add it to a block (check anchor and separators) or enter a sensor address — that is enough for a connecting track.',
  'Bis die Lage gemeldet ist, plant die Automatik Fahrten gegen die Spitze über beide Lagen. Die Weiche im Gleisbild per Klick so stellen, wie sie an der Anlage liegt; danach ist die Lage gespeichert.':
    'Until the position is reported, the automatic plans runs against the points over both positions. Click the turnout on the track page to set it as it lies on the layout; then the position is saved.',
  'Bis die Lage gemeldet ist, plant die Automatik Fahrten über beide Lagen — ein Zug kann über sie fahren, obwohl sie an der Anlage anders liegt. Die Weiche im Gleisbild per Klick so stellen, wie sie an der Anlage liegt; danach ist die Lage gespeichert.':
    'Until the position is reported, the automatic plans runs over both positions — a train may run over it although it lies differently on the layout. Click the turnout on the track page to set it as it lies on the layout; then the position is saved.',
  // sensors
  'Zwei Blöcke teilen sich nie absichtlich einen Melder. Solange sie es tun, melden beide gleichzeitig belegt: kein Haltepunkt stimmt, die Zugverfolgung springt zwischen ihnen, und eine Fahrstraße hält den falschen Abschnitt frei.':
    'Two blocks never share a sensor on purpose. As long as they do, both report occupied at the same time: no stop point is right, train tracking jumps between them, and a route keeps the wrong section clear.',
  'Ein Melder gehört genau einem Abschnitt. Solange er an zwei hängt, meldet der eine Abschnitt belegt, wenn der andere befahren wird — Haltepunkt, Wächter und Belegung rechnen dann gegeneinander.':
    'A sensor belongs to exactly one section. As long as it is connected to two, the one section reports occupied when a train runs on the other — stop point, guard and occupancy then work against each other.',
  'Ohne Melder weiß der Sirdal nie, ob dort ein Zug steht. Im Block-Inspektor eine Melder-Adresse eintragen.':
    'Without a sensor the Sirdal never knows whether a train stands there. Enter a sensor address in the block inspector.',
  'Die Abschnitts-Einteilung wird nur benutzt, wenn jeder Melder eine Länge hat und die Summe zur Blocklänge passt. Sonst gilt der ganze Block als ein Stück — der Zug wird dann gröber verortet, als er könnte.':
    'The division into sections is only used when every sensor has a length and the sum fits the block length. Otherwise the whole block counts as one piece — the train is then located more roughly than it could be.',
  'Die Zentrale wieder einschalten oder im Block beim Melder die Rückmelde-Zentrale wählen, an der er wirklich hängt. Bis dahin fährt die Automatik weder in den Block noch hindurch — von Hand geht es weiter.':
    'Switch the command station on again, or choose at the block’s sensor the feedback station it is really connected to. Until then the automatic neither drives into the block nor through it — by hand it still works.',
  'Im Block beim Melder die Rückmelde-Zentrale neu wählen. Bis dahin fährt die Automatik weder in den Block noch hindurch — von Hand geht es weiter.':
    'Choose the feedback station again at the block’s sensor. Until then the automatic neither drives into the block nor through it — by hand it still works.',
  'Im Block beim Melder die Rückmelde-Zentrale wählen, an der er wirklich hängt. Bis dahin fährt die Automatik weder in den Block noch hindurch — von Hand geht es weiter.':
    'Choose at the block’s sensor the feedback station it is really connected to. Until then the automatic neither drives into the block nor through it — by hand it still works.',
  'Unter Geräte eine Rückmelde-Zentrale einrichten oder einschalten.':
    'Set up or switch on a feedback station under Devices.',
  'Bis dahin zählt jede Rückmelde-Zentrale, die die Adresse belegt meldet — auch eine, an der der Melder gar nicht hängt; und fällt seine eigene aus, merkt Dravo-Talvor es nicht, solange eine andere liefert. Dravo-Talvor wählt die Zentrale nie selbst: im Inspektor bei „Rückmelde-Zentrale“ die richtige wählen.':
    'Until then every feedback station that reports the address occupied counts — even one the sensor is not connected to at all; and if its own fails, Dravo-Talvor does not notice as long as another one delivers. Dravo-Talvor never chooses the station by itself: choose the right one in the inspector under “Feedback station”.',
  'Bis dahin kommt von diesem Melder nichts an, und eine solche Weiche stellt die Automatik nicht um. Dravo-Talvor schiebt einen Melder nie selbst auf eine andere Zentrale — die Nummern passen dort meist nicht. Im Inspektor bei „Rückmelde-Zentrale“ die richtige wählen.':
    'Until then nothing arrives from this sensor, and the automatic does not switch such a turnout. Dravo-Talvor never moves a sensor to another station by itself — the numbers rarely fit there. Choose the right one in the inspector under “Feedback station”.',
  'Solange gilt die Stelle für den Sirdal als frei — die Automatik kann dort einen zweiten Zug hineinschicken. Im Reiter „Busse“ der Zentrale „Rückmelder mitlesen“ für diesen Bus einschalten bzw. den Bereich erweitern (gilt ab dem nächsten Online-Schalten) — oder am Block bzw. an der Weiche die Adresse eines Melders eintragen, den die Zentrale liest.':
    'Until then the spot counts as free for the Sirdal — the automatic may send a second train in there. In the command station’s “Buses” tab switch on “Read feedback” for this bus or widen the range (applies from the next time it goes online) — or enter at the block or turnout the address of a sensor the station reads.',
  'Überflüssig: der Block meldet schon über seine Melderliste, am Stück erscheint dafür ein zweites RailCom-Schild. Im Block-Inspektor unter „Melder an Gleisstücken“ entfernen.':
    'Superfluous: the block already reports through its sensor list, and a second RailCom label appears on the piece for it. Remove it in the block inspector under “Sensors on track pieces”.',
  'Das Gleisbild färbt das Stück rot, sobald der andere Abschnitt belegt meldet — der Block sieht dann aus wie zwei. Für den Sirdal zählt nur die Melderliste des Blocks. Im Block-Inspektor unter „Melder an Gleisstücken“ entfernen.':
    'The track page colours the piece red as soon as the other section reports occupied — the block then looks like two. For the Sirdal only the block’s sensor list counts. Remove it in the block inspector under “Sensors on track pieces”.',
  'Im Block zählt nur die Melderliste des Blocks — das Gleisbild färbt nur das eine Stück. Gehört der Melder zum Block: im Block-Inspektor unter „Rückmelder“ eintragen und unter „Melder an Gleisstücken“ entfernen.':
    'In a block only the block’s sensor list counts — the track page colours just the one piece. If the sensor belongs to the block: enter it in the block inspector under “Feedback sensors” and remove it under “Sensors on track pieces”.',
  // boosters
  'Die Kachel im Bearbeiten anklicken und unter „Verbinden mit“ den Booster wählen.':
    'Click the tile in editing and choose the booster under “Connect to”.',
  'Wurde die Adresse am Booster geändert, die Kachel im Bearbeiten anklicken und unter „Verbinden mit“ neu zuordnen. Ist der Booster nur gerade ausgesteckt oder ohne Strom, erledigt sich das von selbst.':
    'If the address was changed at the booster, click the tile in editing and assign it again under “Connect to”. If the booster is just unplugged or without power at the moment, this sorts itself out.',
  'Die Kachel im Bearbeiten anklicken und die Bus-Adresse des Boosters eintragen oder unter „Verbinden mit“ einen Booster wählen.':
    'Click the tile in editing and enter the booster’s bus address, or choose a booster under “Connect to”.',
  'Die Kachel im Bearbeiten anklicken und unter „Verbinden mit“ den richtigen Booster wählen.':
    'Click the tile in editing and choose the right booster under “Connect to”.',
  'Stimmt die Adresse? Die Booster am Bus stehen in der Booster-Übersicht. Ist der Booster nur gerade ausgesteckt oder ohne Strom, erledigt sich das von selbst.':
    'Is the address right? The boosters on the bus are listed in the booster overview. If the booster is just unplugged or without power at the moment, this sorts itself out.',
  // wiring
  'Ein Endlagenkontakt meldet, dass die Weiche liegt — ein Belegtmelder, dass ein Zug da ist. Auf derselben Adresse meldete jede Durchfahrt eine Endlage und jedes Stellen eine Belegung. Im Weichen-Inspektor unter „Endlagenschalter“ die richtige Adresse eintragen.':
    'An end position contact reports that the turnout has arrived — an occupancy sensor that a train is there. On the same address every passing train would report an end position and every switching an occupancy. Enter the right address in the turnout inspector under “End position switches”.',
  'Jeder Endlagenkontakt gehört genau einem Antrieb und einer Farbe. Teilen sich zwei einen, bestätigt der eine die Lage des anderen — auch wenn eine der Weichen gar nicht liegt.':
    'Every end position contact belongs to exactly one drive and one colour. If two share one, the one confirms the position of the other — even when one of the turnouts has not arrived at all.',
  'Gib einer der beiden Weichen eine eigene Adresse. Sollen sie absichtlich gemeinsam schalten (etwa als Gleiswechsel), stimmt die Adresse — dann gibt es diesen Weg nicht, und Dravo-Talvor fährt ihn auch nicht.':
    'Give one of the two turnouts an address of its own. If they are meant to switch together (as a crossover, say), the address is right — then this way does not exist, and Dravo-Talvor does not drive it either.',
  // stops and reversing
  'Meist wurde der Haltepunkt am falschen Ende eingestellt, als der Block im Inspektor noch spiegelverkehrt zu sehen war. Zeile anklicken und den Haltepunkt prüfen; liegen beide am falschen Ende, tauscht „⇄ Blockrichtung umkehren“ sie in einem Schritt.':
    'Usually the stop point was set at the wrong end while the block still showed mirrored in the inspector. Click the line and check the stop point; if both lie at the wrong end, “⇄ Reverse block direction” swaps them in one step.',
  'Wer regulär hereinkommt, käme nach dem Wenden nur gegen den Pfeil wieder hinaus — so wendet dort kein Zug, auch kein Wendezug (wenden kann nur einer, der mit der Nase gegen den Pfeil steht). Soll dort gewendet werden: am Block für die Gattung bzw. das Fahrzeug „beide Richtungen“ eintragen. Sonst kann das ↩ an diesem Gleis weg.':
    'Whoever comes in regularly could only get out again against the arrow after reversing — so no train reverses there, not even a push-pull train (only one that stands with its nose against the arrow can reverse). If trains are to reverse there: enter “both directions” at the block for the category or the vehicle. Otherwise the ↩ on this track can go.',
  'Wendezüge brauchen das ↩ nicht, sie wenden auch so — vom anderen Führerstand. Ein Zug ohne Steuerwagen braucht dafür eine Gattung (Loks → Gattungen, dem Zug zuweisen) — danach im Bahnhof unter „Gattungen & Haltezeiten“ bei ihr „Wenden“ von „aus“ wegstellen.':
    'Push-pull trains do not need the ↩, they reverse anyway — from the other cab. A train without a driving trailer needs a category for it (Locomotives → Categories, assign it to the train) — then in the station under “Categories & dwell times” set its “Reverse” away from “off”.',
  'Wendezüge brauchen das ↩ nicht, sie wenden auch so — vom anderen Führerstand. Ein Zug ohne Steuerwagen macht hier erst Kopf, wenn seine Gattung im Bahnhof unter „Gattungen & Haltezeiten“ steht und bei ihr „Wenden“ nicht auf „aus“ steht.':
    'Push-pull trains do not need the ↩, they reverse anyway — from the other cab. A train without a driving trailer only reverses here when its category is listed in the station under “Categories & dwell times” and its “Reverse” is not set to “off”.',
  // trains, level crossings, signals
  'Ohne Länge rechnen Haltepunkt, Wende-Freistellung und der RC-Wächter mit groben Annahmen. Die Länge ergibt sich aus den Fahrzeugen der Reihung.':
    'Without a length, stop point, reversing clearance and the RC guard work with rough assumptions. The length follows from the vehicles of the formation.',
  'Heimatgleis neu setzen oder löschen — sonst findet die Heimfahrt kein Ziel und der Zug roamt weiter.':
    'Set the home track again or delete it — else the run home finds no target and the train keeps roaming.',
  'Der Zug ragt dort heraus und hält die Nachbarweiche besetzt. Ein längeres Heimatgleis wählen oder den Zug kürzen.':
    'The train sticks out there and keeps the neighbouring turnout occupied. Choose a longer home track or shorten the train.',
  'Ohne Zentrale schaltet der Sirdal diese Schranke nicht. Im Inspektor des Bahnübergangs die Zentrale wählen.':
    'Without a command station the Sirdal does not switch this barrier. Choose the command station in the level crossing’s inspector.',
  'Ohne Adresse schaltet der Sirdal diese Schranke nicht — im Gleisbild geht sie trotzdem zu. Im Inspektor des Bahnübergangs die Adresse eintragen (am Pravik-Vortell den Knoten wählen).':
    'Without an address the Sirdal does not switch this barrier — on the track page it closes all the same. Enter the address in the level crossing’s inspector (at the Pravik-Vortell choose the node).',
  'Dann bewegt sich die Schranke nie. Im Inspektor des Bahnübergangs je Lage den Aspekt wählen, der sie schließt bzw. öffnet.':
    'Then the barrier never moves. In the level crossing’s inspector choose for each position the aspect that closes or opens it.',
  'Der Sirdal schließt nur, wenn ein Zug einen gekreuzten Block bucht oder belegt. Den Übergang quer über ein Gleis legen, das zu einem Block gehört (Spannweite im Inspektor).':
    'The Sirdal only closes when a train books or occupies a crossed block. Lay the crossing across a track that belongs to a block (span in the inspector).',
  'Nur ein gekreuzter Block meldet und wird gebucht. Das Gleis unter der Straße einem Block zuordnen — oder den Übergang so legen, dass er nur Gleise mit Block kreuzt.':
    'Only a crossed block reports and is booked. Assign the track under the road to a block — or lay the crossing so that it crosses only tracks with a block.',
  'Ohne Länge zählt der Sirdal den Block hinter dem Zug mit, solange er belegt meldet oder die Fahrstraße ihn hält — die Schranke bleibt länger zu, und bei einem langen Zug sagt nur der Melder, wo das Heck ist. Die Länge ergibt sich aus den Fahrzeugen der Reihung.':
    'Without a length the Sirdal counts the block behind the train in as long as it reports occupied or the route holds it — the barrier stays closed longer, and with a long train only the sensor tells where the tail is. The length follows from the vehicles of the formation.',
  'Nur Rangierfahrten dürfen vorbei, bis das Signal wieder auf Automatik steht. Im Gleisbild auf das Signal klicken und „⟲ Automatisch“ wählen.':
    'Only shunting runs may pass until the signal is back on automatic. Click the signal on the track page and choose “⟲ Automatic”.',
  'Kein Zug fährt daran vorbei, bis das Signal wieder auf Automatik steht oder von Hand Fahrt zeigt. Im Gleisbild auf das Signal klicken und „⟲ Automatisch“ wählen.':
    'No train passes it until the signal is back on automatic or shows proceed by hand. Click the signal on the track page and choose “⟲ Automatic”.',
  // locomotives
  'Diese Decoder hören auf dieselben Befehle — der Sirdal kann die Züge nicht getrennt fahren, und RailCom kann sie nicht unterscheiden. Jeder Lok eine eigene Adresse geben, in Dravo-Talvor und im Decoder.':
    'These decoders listen to the same commands — the Sirdal cannot drive the trains separately, and RailCom cannot tell them apart. Give every locomotive its own address, in Dravo-Talvor and in the decoder.',
});

const PFAD = '/api/gleisplan/pruefung';

// Shows an object on the track page: the window that opened the panel is asked directly; a
// panel without one asks every open window through the server.
export async function objektZeigen(art, id) {
  const daheim = window.opener && !window.opener.closed ? window.opener : null;
  if (daheim) {
    try {
      daheim.postMessage({ type: 'dravo:planzeige', art, id }, location.origin);
      return true;
    } catch {
      // Another origin by now: fall back to the server.
    }
  }
  const r = await fetch('/api/ui/zeige', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ art, id }),
  }).catch(() => null);
  return !!(r && r.ok);
}

export class PlanpruefungPanel {
  // zeigen(art, id): how a finding's object is shown; the docked form shows it in its own window.
  constructor(wurzel, zeigen = objektZeigen) {
    this.wurzel = wurzel;
    this.zeigen = zeigen;
    this.laeuft = false;
  }

  stop() {}

  start() {
    const kopf = element('div', 'pruefung-kopf');
    this.summe = element('span', 'pruefung-summe');
    this.knopf = el('button', { type: 'button', class: 'pruefung-neu', on: { click: () => this.laden() } }, t('Neu prüfen'));
    kopf.append(this.summe, this.knopf);
    this.meldung = element('p', 'pruefung-meldung');
    this.meldung.hidden = true;
    this.liste = element('ol', 'pruefung-liste');
    this.liste.id = 'pruefung-liste';
    this.wurzel.replaceChildren(kopf, this.meldung, this.liste);
    this.laden();
  }

  async laden() {
    if (this.laeuft) return;
    this.laeuft = true;
    this.knopf.disabled = true;
    this.summe.textContent = t('Prüft …');
    try {
      const r = await fetch(PFAD, { cache: 'no-store' });
      if (!r.ok) throw new Error((await r.text().catch(() => '')).trim() || String(r.status));
      this.zeichnen(await r.json());
      this.melden('');
    } catch (e) {
      this.summe.textContent = '';
      this.liste.replaceChildren();
      this.melden(t('Die Prüfung ist fehlgeschlagen: {fehler}', { fehler: serverText(e.message) }));
    } finally {
      this.laeuft = false;
      this.knopf.disabled = false;
    }
  }

  melden(text) {
    this.meldung.textContent = text;
    this.meldung.hidden = !text;
  }

  zeichnen(antwort) {
    const befunde = antwort && Array.isArray(antwort.befunde) ? antwort.befunde : [];
    const zahl = x => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
    const bloecke = zahl(antwort && antwort.bloecke);
    this.summe.textContent = t(bloecke === 1 ? '{fehler} Fehler · {bloecke} Block' : '{fehler} Fehler · {bloecke} Blöcke',
                               { fehler: zahl(antwort && antwort.fehler), bloecke });
    if (!befunde.length) {
      this.liste.replaceChildren(el('li', { class: 'pruefung-leer' }, t('Keine Befunde — der Gleisplan ist in Ordnung.')));
      return;
    }
    this.liste.replaceChildren(...befunde.map(b => this.eintrag(b || {})));
  }

  eintrag(b) {
    const fehler = typeof b.stufe === 'number' && b.stufe > 2;
    const li = element('li', 'pruefung-befund ' + (fehler ? 'stufe-fehler' : 'stufe-warnung'));
    li.dataset.art = typeof b.art === 'string' ? b.art : '';
    const stufe = element('span', 'pruefung-stufe', fehler ? t('Fehler') : t('Warnung'));
    const text = element('div', 'pruefung-text', serverText(typeof b.text === 'string' ? b.text : ''));
    const hinweis = element('div', 'pruefung-hinweis', serverText(typeof b.hinweis === 'string' ? b.hinweis : ''));
    li.append(stufe, text, hinweis);
    const art = typeof b.zielArt === 'string' ? b.zielArt : '';
    const id = typeof b.zielId === 'string' ? b.zielId : '';
    if (art && id) {
      li.classList.add('mit-ziel');
      li.tabIndex = 0;
      li.title = t('Im Gleisbild zeigen');
      li.dataset.ziel = art + ':' + id;
      const zeigen = () => this.zeigen(art, id);
      li.addEventListener('click', zeigen);
      li.addEventListener('keydown', ev => { if (ev.key === 'Enter') zeigen(); });
    }
    return li;
  }
}
