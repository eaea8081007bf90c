"use strict";
// Two real program instances on the local test network hold a help session, driven only
// through their bridges: request, question, admission, pictures, input, permission and end.
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");
const u = require("../../e2e/umgebung");

const TESTNETZ = process.env.TANDOLIN_TESTNETZ;

const { rufen } = u;

// Every event of the three names, in arrival order.
const mitschreiben = (d) =>
  d.executeScript(`window.__e = [];
    for (const n of ['gast', 'helfer', 'bild']) schale.listen(n, (e) => window.__e.push(e));`);
const ereignisse = (d) => d.executeScript("return window.__e");
const warteAuf = (d, pruefen, text) =>
  u.warteBis(d, async () => (await ereignisse(d)).find(pruefen), text);

async function netzStarten(datei) {
  const p = spawn(TESTNETZ, [datei], { stdio: ["pipe", "pipe", "inherit"] });
  await new Promise((fertig, fehler) => {
    readline.createInterface({ input: p.stdout }).on("line", (z) => z === "bereit" && fertig());
    p.once("exit", () => fehler(new Error("the test network did not start")));
  });
  return { stoppen: () => new Promise((fertig) => { p.once("exit", fertig); p.stdin.end(); }) };
}

describe("a help session between two instances", { skip: !TESTNETZ }, () => {
  let netz, anz, gast, helfer;
  before(async () => {
    const datei = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "tandolin-")), "netz");
    netz = await netzStarten(datei);
    anz = await u.anzeige(1280, 800);
    const env = { TANDOLIN_NETZ: "lokal", TANDOLIN_NETZ_DATEI: datei };
    gast = await u.programm(anz, { env });
    helfer = await u.programm(anz, { env });
    for (const d of [gast, helfer]) {
      await d.manage().setTimeouts({ script: u.GRENZE_MS });
      await mitschreiben(d);
    }
  });
  after(async () => {
    await helfer?.stoppen();
    await gast?.stoppen();
    await anz?.stoppen();
    await netz?.stoppen();
  });

  it("runs from the code to the end", async () => {
    // A second request ends the first, which reports nothing more to the page.
    const erster = await rufen(gast, "hilfe_holen", {});
    assert.match(erster.wert, /^\d{3} \d{3}$/);
    assert.deepEqual((await ereignisse(gast))[0], { event: "gast", payload: { art: "wartet" } });
    const code = await rufen(gast, "hilfe_holen", {});
    assert.match(code.wert, /^\d{3} \d{3}$/);

    await helfer.executeScript(
      `window.__helfen = schale.invoke('helfen', {eingabe: arguments[0], name: '  Ana  '})
         .then((w) => ({wert: w}), (f) => ({fehler: f}));`,
      code.wert.replace(" ", "-"),
    );
    const frage = await warteAuf(gast, (e) => e.payload.art === "anfrage", "no admission question");
    assert.deepEqual(frage, { event: "gast", payload: { art: "anfrage", helfer: "Ana" } });
    assert.deepEqual(await rufen(gast, "antworten", { ja: true }), { wert: null });

    const ergebnis = await helfer.executeAsyncScript(
      "window.__helfen.then(arguments[arguments.length - 1])",
    );
    assert.deepEqual(ergebnis, { wert: null });
    const helferSeite = await ereignisse(helfer);
    assert.deepEqual(helferSeite[0], {
      event: "helfer",
      payload: { art: "verbunden", breite: 1280, hoehe: 800 },
    });
    await warteAuf(gast, (e) => e.payload.art === "verbunden", "the guest saw no helper");
    assert.deepEqual(
      (await ereignisse(gast)).map((e) => e.payload.art),
      ["wartet", "wartet", "anfrage", "verbunden"],
    );
    assert.deepEqual((await ereignisse(gast)).find((e) => e.payload.art === "verbunden").payload, {
      art: "verbunden",
      helfer: "Ana",
    });

    // A whole first frame: its start, tiles with JPEG bytes in Base64, its end.
    await warteAuf(helfer, (e) => e.event === "bild" && e.payload.art === "ende", "no frame");
    const bild = (await ereignisse(helfer)).filter((e) => e.event === "bild");
    assert.equal(bild[0].payload.art, "beginn");
    const kachel = bild.find((e) => e.payload.art === "kachel").payload;
    // The key order as the page received it (WebDriver does not keep it on its way back).
    const schluessel = await helfer.executeScript(
      "return Object.keys(window.__e.find((e) => e.payload.art === 'kachel').payload).join()",
    );
    assert.equal(schluessel, "art,b,h,jpeg,x,y");
    assert.ok(atob(kachel.jpeg).startsWith("\xff\xd8"));

    // The emergency level sends the 1280-pixel screen at 960 pixels, from a whole frame on.
    await helfer.executeScript("window.__e = []");
    assert.deepEqual(await rufen(helfer, "modus", { modus: "notfall" }), { wert: null });
    await warteAuf(
      helfer,
      (e) => e.event === "bild" && e.payload.art === "beginn" && e.payload.b === 960,
      "no frame at the emergency level",
    );
    assert.deepEqual(await rufen(helfer, "modus", { modus: "sparsam" }), { wert: null });
    assert.deepEqual(await rufen(helfer, "eingabe", { e: { art: "maus", x: 0.5, y: 0.5 } }), {
      wert: null,
    });
    assert.deepEqual(await rufen(gast, "steuern", { erlaubt: true }), { wert: null });
    await warteAuf(
      helfer,
      (e) => e.event === "helfer" && e.payload.art === "steuern" && e.payload.erlaubt,
      "the helper was not told of the permission",
    );

    assert.deepEqual(await rufen(helfer, "helfer_beenden", {}), { wert: null });
    await warteAuf(helfer, (e) => e.event === "helfer" && e.payload.art === "beendet", "no end");
    await warteAuf(gast, (e) => e.event === "gast" && e.payload.art === "beendet", "no end");
    assert.deepEqual(await rufen(gast, "gast_beenden", {}), { wert: null });
  });
});
