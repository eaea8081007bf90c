// Drives the shell from inside the page and reports what it saw through the command "fertig".
'use strict';
const befunde = {};
const fehlerText = (p) => p.then((w) => ['erfolg', w], (e) => ['fehler', e]);

async function pruefen() {
  befunde.eingefroren = Object.isFrozen(window.schale) && Object.isFrozen(window.schale.fenster);
  befunde.echo = await schale.invoke('echo', {a: 1, b: [true, null], c: 'ä"\\'});
  befunde.ohneArgs = await schale.invoke('echo');
  befunde.spaet = await schale.invoke('spaet');
  befunde.unbekannt = await fehlerText(schale.invoke('Echo', {}));
  befunde.fehler = await fehlerText(schale.invoke('fehler'));
  befunde.null = await schale.invoke('nichts');
  befunde.immerOben = await fehlerText(schale.fenster.immerOben(true));
  befunde.immerObenFalsch = await fehlerText(schale.fenster.immerOben('ja'));
  befunde.groesse = await fehlerText(schale.fenster.groesse(700, 500));
  let evalLief = false;
  try { eval('evalLief = true'); } catch (e) { /* blocked by the policy */ }
  befunde.evalLief = evalLief;
  befunde.inlineLief = window.inlineLief === true;
  befunde.farbe = getComputedStyle(document.body).color;
  // A call without the key must be ignored.
  window.webkit.messageHandlers.schale.postMessage(
    JSON.stringify({art: 'befehl', name: 'verboten', args: '{}'})).catch(() => {});
  window.webkit.messageHandlers.schale.postMessage(
    JSON.stringify({k: 'falsch', art: 'befehl', name: 'verboten', args: '{}'})).catch(() => {});
  // Events from a worker thread arrive in order and with their payload.
  const empfangen = [];
  const n = 300;
  await new Promise((fertig) => {
    const ab = schale.listen('takt', (e) => {
      empfangen.push(e);
      if (empfangen.length === n) { ab(); fertig(); }
    });
    schale.invoke('takte', {n});
  });
  befunde.takteGeordnet = empfangen.every((e, i) => e.event === 'takt' && e.payload.i === i);
  befunde.ersterTakt = empfangen[0];
  // Forged events (without the key) reach nobody.
  let gefaelscht = false;
  schale.listen('takt', () => { gefaelscht = true; });
  try { window.__schale('falsch', 'takt', '{"i":0}'); } catch (e) { /* absent is fine too */ }
  befunde.gefaelscht = gefaelscht;
  // Large events: the shell is asked how much it keeps once the page has them all.
  let gross = 0;
  await new Promise((fertig) => {
    const ab = schale.listen('gross', (e) => {
      if (e.payload.d.length === 512 * 1024) gross++;
      if (gross === 200) { ab(); fertig(); }
    });
    schale.invoke('gross');
  });
  befunde.grossAngekommen = gross === 200;
  await schale.invoke('gross_fertig');
  await schale.invoke('fertig', {befunde: JSON.stringify(befunde)});
}
pruefen().catch((e) => schale.invoke('fertig', {befunde: JSON.stringify({absturz: String(e)})}));
