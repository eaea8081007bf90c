"use strict";
// Two real program instances, guest and helper, each on its own X display, go through whole
// help sessions over the local test network.
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const u = require("./umgebung");

const BREITE = 1280;
const HOEHE = 800;
// The witness window on the guest's screen, left of the centred program window.
const ZEUGE = [20, 20, 100, 100];
const ZEUGE_MITTE = { x: 70, y: 70 };
// Points of the guest's screen and the colour the pattern has there.
const PROBEN = [
  { x: 60, y: 300, rgb: [0xd0, 0x30, 0x20] },
  { x: 1220, y: 300, rgb: [0x20, 0xa0, 0x40] },
  { x: 60, y: 600, rgb: [0x20, 0x60, 0xd0] },
  { x: 1220, y: 600, rgb: [0xe0, 0xc0, 0x20] },
  { x: 70, y: 70, rgb: [0xc0, 0x20, 0xc0] },
];
const TOLERANZ = 24;
// The canvas shows the screen scaled down, so a point comes back within a few pixels.
const nah = (x, y) => Math.abs(x - ZEUGE_MITTE.x) <= 4 && Math.abs(y - ZEUGE_MITTE.y) <= 4;
const NAME = "Ana Müller";

// Reads the canvas at fractions of the guest's screen.
const leinwandProben = (d) =>
  d.executeScript(
    `const l = document.getElementById('leinwand'), g = l.getContext('2d');
     return {b: l.width, h: l.height, px: arguments[0].map((p) =>
       [...g.getImageData(Math.floor(p.x / arguments[1] * l.width), Math.floor(p.y / arguments[2] * l.height), 1, 1).data])};`,
    PROBEN,
    BREITE,
    HOEHE,
  );

// Pixels are RGBA; a pixel not yet drawn is transparent and matches nothing.
const nahe = (px, rgb) => px[3] === 255 && rgb.every((v, i) => Math.abs(v - px[i]) <= TOLERANZ);
const grau = (px) => px[3] === 255 && Math.max(...px.slice(0, 3)) - Math.min(...px.slice(0, 3)) <= 6;

// Clicks (or only moves to) a point of the guest's screen on the helper's canvas.
async function aufLeinwand(helfer, punkt, klicken = true) {
  const l = await helfer.findElement(u.By.id("leinwand"));
  const r = await l.getRect();
  const x = Math.round((punkt.x / BREITE - 0.5) * r.width);
  const y = Math.round((punkt.y / HOEHE - 0.5) * r.height);
  let a = helfer.actions().move({ origin: l, x, y });
  if (klicken) a = a.press().release();
  await a.perform();
}

describe("help session between two programs", () => {
  let paar, zeuge, gast, helfer, code;

  before(async () => {
    paar = await u.zweiProgramme({ breite: BREITE, hoehe: HOEHE, zeugeRechteck: ZEUGE });
    ({ zeuge, gast, helfer } = paar);
  });

  after(() => paar?.stoppen());

  it("shows the guest a code once it asks for help", async () => {
    await u.bilder(gast, "start");
    code = await u.codeHolen(gast);
    assert.equal(await u.ansicht(gast), "gast");
    assert.equal(await u.text(gast, "gtitel"), "Hilfe holen");
    await u.warteBis(
      gast,
      async () => (await u.text(gast, "gstatus")) === "Bereit. Warte auf deinen Helfer … (Die Zahl gilt 10 Minuten.)",
      "guest not ready",
    );
    await u.bilder(gast, "gast-code");
  });

  it("turns five digits away on the helper's page", async () => {
    await helfer.findElement(u.By.id("whelfen")).click();
    assert.equal(await u.ansicht(helfer), "helfen");
    await u.bilder(helfer, "helfen");
    await u.codeEingeben(helfer, "12345", NAME);
    assert.equal(await u.text(helfer, "hfehler"), "Bitte die sechs Ziffern eingeben.");
    await u.bilder(helfer, "helfen-codefalsch");
  });

  it("finds nobody behind a wrong code", async () => {
    const falsch = String((Number(code.replace(" ", "")) + 1) % 1000000).padStart(6, "0");
    await u.codeEingeben(helfer, falsch, NAME);
    await u.warteBis(
      helfer,
      async () =>
        (await u.text(helfer, "hfehler")) ===
        "Der Rechner wurde nicht gefunden. Stimmt der Code, und ist Tandolin dort offen?",
      "wrong code not reported",
      u.GRENZE_MS,
    );
  });

  it("asks the guest when the helper types the code with its space and a name", async () => {
    await u.codeEingeben(helfer, code, NAME);
    assert.equal(await (await helfer.findElement(u.By.id("hcode"))).getAttribute("value"), code);
    assert.equal(
      await u.text(helfer, "hfehler"),
      "Verbinde … warte, bis die andere Person „Zulassen“ klickt.",
    );
    await u.bilder(helfer, "helfen-verbindet");
    await u.frageAbwarten(gast);
    assert.equal(await u.text(gast, "ganfrage-text"), `${NAME} möchte dir helfen.`);
    assert.equal(
      await gast.executeScript("return document.querySelector('#ganfrage p').textContent"),
      `Lass nur Menschen herein, die du kennst. ${NAME} sieht dann deinen Bildschirm.`,
    );
    await u.bilder(gast, "gast-anfrage");
  });

  it("tells the helper when the guest declines, and the code stays valid", async () => {
    await gast.findElement(u.By.id("gnein")).click();
    assert.equal(await u.sichtbar(gast, "ganfrage"), false);
    await u.warteBis(helfer, async () => (await u.text(helfer, "hfehler")) === "Nicht zugelassen.", "no refusal");
    assert.equal(await u.ansicht(helfer), "helfen");
    assert.equal(await (await helfer.findElement(u.By.id("hlos"))).isEnabled(), true);
    await u.bilder(helfer, "helfen-abgelehnt");
    await u.codeEingeben(helfer, code, NAME);
    await u.frageAbwarten(gast);
  });

  it("shows the guest's screen on the helper's canvas once the guest allows it", async () => {
    await gast.findElement(u.By.id("gja")).click();
    await u.warteBis(gast, async () => (await u.text(gast, "gtitel")) === `${NAME} hilft dir`, "guest not connected");
    assert.equal(await u.text(gast, "gstatus"), `${NAME} sieht deinen Bildschirm.`);
    assert.equal(await u.sichtbar(gast, "gsteuern"), true);
    assert.equal(await u.sichtbar(gast, "gcode-box"), false);
    await u.warteBis(helfer, async () => (await u.ansicht(helfer)) === "ansicht", "helper not watching");
    assert.match(await u.text(helfer, "kinfo"), /schaust zu/);
    await u.warteBis(
      helfer,
      async () => {
        const p = await leinwandProben(helfer);
        return p.b === BREITE && p.h === HOEHE && p.px.every((px, i) => nahe(px, PROBEN[i].rgb));
      },
      "the canvas never showed the guest's pattern",
    );
    await u.bilder(gast, "gast-verbunden");
    await u.bilder(helfer, "ansicht-zuschauen");
  });

  it("sends no click before the guest allows control, and moves the real pointer after", async () => {
    const ab = zeuge.zeilen.length;
    await aufLeinwand(helfer, ZEUGE_MITTE);
    await gast.findElement(u.By.id("gsteuern-an")).click();
    await u.warteBis(helfer, async () => /steuerst/.test(await u.text(helfer, "kinfo")), "control never allowed");
    assert.equal(
      await helfer.executeScript("return document.getElementById('leinwand').classList.contains('steuern')"),
      true,
    );
    await u.bilder(gast, "gast-steuern");
    await u.bilder(helfer, "ansicht-steuern");

    await aufLeinwand(helfer, ZEUGE_MITTE);
    const zeile = await zeuge.warte(/^knopf /, ab);
    // Inputs keep their order on the way, so an earlier click would have arrived first.
    const [, knopf, x, y] = zeile.split(" ").map(Number);
    assert.equal(knopf, 1);
    assert.ok(nah(x, y), zeile);
    const zeiger = await zeuge.zeiger();
    assert.ok(nah(zeiger.x, zeiger.y), JSON.stringify(zeiger));

    await helfer.actions().sendKeys("a").perform();
    await zeuge.warte(/^taste a$/, ab);
    assert.deepEqual(
      zeuge.zeilen.slice(ab).filter((z) => z.startsWith("knopf")),
      [zeile],
    );
  });

  it("keeps the guest's page through a right-click, reloads and navigations", async () => {
    // A reload would lose this, and the page would start again without the session.
    await gast.executeScript(
      "window.marke = 1; window.rechts = 0; document.addEventListener('contextmenu', () => window.rechts++)",
    );
    const offen = await zeuge.menues();
    const fenster = await gast.manage().window().getRect();
    const titel = await (await gast.findElement(u.By.id("gtitel"))).getRect();
    await zeuge.klick(Math.round(fenster.x + titel.x + titel.width / 2), Math.round(fenster.y + titel.y + titel.height / 2), 3);
    await u.warteBis(gast, () => gast.executeScript("return window.rechts === 1"), "the right-click never reached the page");
    await gast.executeScript("return 0");  // a round trip later the shell has shown any menu
    assert.equal(await zeuge.menues(), offen, "a menu opened on the page");
    for (const weg of [
      "location.reload()",
      "location.href = location.href",
      "location.href = 'app://main/app.css'",
      "location.href = 'file:///etc/hostname'",  // where a file dropped on the window would lead
      "history.back()",
      "window.open('app://main/index.html')",
    ]) {
      // Two turns of the page's timers later, a navigation it scheduled has been put to the shell,
      // and the next script waits for any that is under way.
      await gast.executeAsyncScript(
        `${weg}; const fertig = arguments[0]; setTimeout(() => setTimeout(fertig, 0), 0);`,
      );
      const [marke, adresse] = await gast.executeScript("return [window.marke, location.href]");
      assert.deepEqual([marke, adresse], [1, "app://main/index.html"], weg);
    }
    assert.equal((await gast.getAllWindowHandles()).length, 1);
    assert.equal(await u.text(gast, "gtitel"), `${NAME} hilft dir`);
    assert.equal(await u.sichtbar(gast, "gende"), true);
  });

  it("gets a whole grey frame in the emergency quality", async () => {
    await helfer.findElement(u.By.css('#qualitaet option[value="notfall"]')).click();
    await u.warteBis(
      helfer,
      async () => {
        const p = await leinwandProben(helfer);
        return p.b === 960 && p.h === 600 && p.px.every(grau);
      },
      "no whole grey frame",
    );
    await u.bilder(helfer, "ansicht-notfall");
    await helfer.findElement(u.By.css('#qualitaet option[value="auto"]')).click();
  });

  it("shows the helper 'Verbindung beendet.' when the guest ends", async () => {
    await gast.findElement(u.By.id("gende")).click();
    assert.equal(await u.ansicht(gast), "start");
    await u.warteBis(
      helfer,
      async () => (await u.ansicht(helfer)) === "helfen" && (await u.text(helfer, "hfehler")) === "Verbindung beendet.",
      "helper saw no end",
    );
    assert.equal(await u.sichtbar(helfer, "kende"), false);
    await u.bilder(helfer, "helfen-beendet");
  });

  // Last, because the helper's page then settles on whichever of the command's answer and the
  // end event comes later, in an order that is not fixed.
  it("shows the guest the end when the helper ends", async () => {
    await u.hilfeBeginnen(gast, helfer, NAME);
    await helfer.findElement(u.By.id("kende")).click();
    await u.warteBis(gast, async () => (await u.text(gast, "gtitel")) === "Die Hilfe ist beendet.", "guest saw no end");
    assert.equal(await u.text(gast, "gstatus"), `${NAME} hat die Hilfe beendet.`);
    assert.equal(await u.sichtbar(gast, "gsteuern"), false);
    assert.equal(
      await gast.executeScript("return document.getElementById('gpunkt').classList.contains('an')"),
      false,
    );
    await u.warteBis(helfer, async () => ["start", "helfen"].includes(await u.ansicht(helfer)), "helper still watching");
    await u.bilder(gast, "gast-beendet");
  });
});

