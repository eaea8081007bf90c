"use strict";
// What the end-to-end tests run on: X displays (Xvfb), the witness on the guest's display,
// one WebKitWebDriver per program instance, and the program itself in its automation mode.
const { spawn, execFile } = require("node:child_process");
const fs = require("node:fs");
const net = require("node:net");
const path = require("node:path");
const readline = require("node:readline");
const { Builder, until, By } = require("selenium-webdriver");

const WURZEL = path.resolve(__dirname, "../..");
const PROGRAMM = process.env.TANDOLIN_PROGRAMM || path.join(WURZEL, "build/release/src/main/tandolin");
const ZEUGE = process.env.TANDOLIN_ZEUGE || path.join(WURZEL, "build/e2e/zeuge");
const BILDER = path.join(WURZEL, "build/e2e-bilder");
const SEITE = "app://main/index.html";

// Upper bounds that only keep a broken run from hanging; no test measures time with them.
const GRENZE_START_MS = 20000;
const GRENZE_MS = 60000;

const prozesse = new Set();

// Every helper process gets a process group of its own, so ending it also ends what it started
// (a driver's program instance).
function starten(befehl, args, optionen) {
  const p = spawn(befehl, args, { ...optionen, detached: true });
  prozesse.add(p);
  p.on("exit", () => prozesse.delete(p));
  p.on("error", () => prozesse.delete(p));
  return p;
}

function gruppeBeenden(p, signal) {
  try {
    process.kill(-p.pid, signal);
  } catch (_) {
    // already gone
  }
}

function beenden(p) {
  if (!p || p.exitCode !== null || p.signalCode !== null) return Promise.resolve();
  return new Promise((fertig) => {
    p.once("exit", () => {
      gruppeBeenden(p, "SIGKILL");
      fertig();
    });
    gruppeBeenden(p, "SIGTERM");
  });
}

process.on("exit", () => {
  for (const p of prozesse) gruppeBeenden(p, "SIGKILL");
});
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(1));

const ausfuehren = (befehl, args, env) =>
  new Promise((fertig, fehler) =>
    execFile(befehl, args, { env }, (f, stdout, stderr) =>
      f ? fehler(new Error(`${befehl} ${args.join(" ")}: ${stderr || f.message}`)) : fertig(stdout),
    ),
  );

// An X display of its own; Xvfb picks the free number and tells it on a pipe.
async function anzeige(breite = 1280, hoehe = 800) {
  const p = starten(
    "Xvfb",
    ["-displayfd", "3", "-screen", "0", `${breite}x${hoehe}x24`, "-noreset", "-nolisten", "tcp"],
    { stdio: ["ignore", "ignore", "pipe", "pipe"] },
  );
  let fehlertext = "";
  p.stderr.on("data", (d) => (fehlertext += d));
  const nummer = await new Promise((fertig, fehler) => {
    let gelesen = "";
    p.stdio[3].on("data", (d) => {
      gelesen += d;
      if (gelesen.includes("\n")) fertig(gelesen.trim());
    });
    p.once("exit", () => fehler(new Error("Xvfb did not start: " + fehlertext)));
  });
  const name = ":" + nummer;
  const env = { ...process.env, DISPLAY: name };
  await ausfuehren("xrandr", ["--output", "screen", "--primary"], env);
  return { name, breite, hoehe, env, stoppen: () => beenden(p) };
}

// Paints the known pattern on a display and reports what reaches its small window (or, with
// art "uhr", runs a changing clock in that rectangle).
async function zeuge(anz, rechteck, art = "muster") {
  const p = starten(ZEUGE, [art, ...rechteck.map(String)], {
    env: anz.env,
    stdio: ["ignore", "pipe", "inherit"],
  });
  const zeilen = [];
  const wartende = [];
  readline.createInterface({ input: p.stdout }).on("line", (z) => {
    zeilen.push(z);
    for (const w of [...wartende]) w();
  });
  // Resolves with the first line from index `ab` on that matches.
  const warte = (muster, ab = 0) =>
    new Promise((fertig, fehler) => {
      const pruefen = () => {
        const i = zeilen.findIndex((z, n) => n >= ab && muster.test(z));
        if (i < 0) return false;
        wartende.splice(wartende.indexOf(pruefen), 1);
        clearTimeout(uhr);
        fertig(zeilen[i]);
        return true;
      };
      const uhr = setTimeout(() => {
        wartende.splice(wartende.indexOf(pruefen), 1);
        fehler(new Error(`witness: no line ${muster} (seen: ${JSON.stringify(zeilen.slice(ab))})`));
      }, GRENZE_MS);
      wartende.push(pruefen);
      pruefen();
    });
  await warte(/^bereit$/);
  const zeiger = async () => {
    const [x, y] = (await ausfuehren(ZEUGE, ["zeiger"], anz.env)).trim().split(" ").map(Number);
    return { x, y };
  };
  // A real click of the display's pointer, and the number of pop-up windows (menus) open.
  const klick = (x, y, knopf) => ausfuehren(ZEUGE, ["klick", x, y, knopf].map(String), anz.env);
  const menues = async () => Number(await ausfuehren(ZEUGE, ["menues"], anz.env));
  return { zeilen, warte, zeiger, klick, menues, stoppen: () => beenden(p) };
}

function freierPort() {
  return new Promise((fertig, fehler) => {
    const s = net.createServer();
    s.once("error", fehler);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => fertig(port));
    });
  });
}

async function bereit(url) {
  const ende = Date.now() + GRENZE_START_MS;
  while (Date.now() < ende) {
    try {
      const antwort = await fetch(url + "/status");
      if (antwort.ok && (await antwort.json()).value.ready) return;
    } catch (_) {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("WebKitWebDriver did not come up at " + url);
}

// The processes whose parent is `pid`.
function kinder(pid) {
  const gefunden = [];
  for (const eintrag of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(eintrag)) continue;
    try {
      // The parent's pid is the second field after the name in parentheses.
      const stat = fs.readFileSync(`/proc/${eintrag}/stat`, "utf8");
      if (Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === pid) gefunden.push(Number(eintrag));
    } catch (_) {
      // gone meanwhile
    }
  }
  return gefunden;
}

// One program instance on a display: its own driver, the given switches and environment
// (a variable given as null is removed).
async function programm(anz, { args = [], env = {} } = {}) {
  const port = await freierPort();
  // Never the public network from a test, whatever the caller's environment says.
  const umwelt = { ...anz.env, ...env, TANDOLIN_NETZ: "lokal" };
  for (const [k, v] of Object.entries(umwelt)) if (v === null) delete umwelt[k];
  const treiber = starten("WebKitWebDriver", [`--port=${port}`, "--host=local"], {
    env: umwelt,
    stdio: ["ignore", "ignore", "inherit"],
  });
  const url = `http://127.0.0.1:${port}`;
  await bereit(url);
  const d = await new Builder()
    .usingServer(url)
    .withCapabilities({
      browserName: "Tandolin",
      "webkitgtk:browserOptions": { binary: PROGRAMM, args: ["--automation", ...args] },
    })
    .build();
  await d.get(SEITE);
  await d.wait(
    async () => (await d.executeScript("return document.querySelector('h1').textContent")) !== "",
    GRENZE_START_MS,
    "the page did not apply its texts",
  );
  // The program instance itself: the driver's child.
  d.programmPid = () => {
    const [pid] = kinder(treiber.pid);
    if (pid === undefined) throw new Error("the driver has no program running");
    return pid;
  };
  d.stoppen = async () => {
    try {
      await d.quit();
    } finally {
      await beenden(treiber);
    }
  };
  return d;
}

// Waits until fn() returns something truthy (also for values read from the page).
const warteBis = (d, fn, text, grenze = GRENZE_MS) => d.wait(async () => fn(), grenze, text);

const text = (d, id) => d.executeScript("return document.getElementById(arguments[0]).textContent", id);
const sichtbar = (d, id) =>
  d.executeScript("return getComputedStyle(document.getElementById(arguments[0])).display !== 'none'", id);
const ansicht = (d) =>
  d.executeScript(
    "return [...document.querySelectorAll('main')].filter((m) => getComputedStyle(m).display !== 'none').map((m) => m.id).join()",
  );

// A screenshot of the page in light and in dark; the page's own theme is put back afterwards.
async function bilder(d, name) {
  fs.mkdirSync(BILDER, { recursive: true });
  const vorher = await d.executeScript("return document.documentElement.getAttribute('data-theme')");
  for (const thema of ["light", "dark"]) {
    await d.executeScript("document.documentElement.setAttribute('data-theme', arguments[0])", thema);
    fs.writeFileSync(path.join(BILDER, `${name}-${thema}.png`), await d.takeScreenshot(), "base64");
  }
  await d.executeScript(
    "const v = arguments[0]; v === null ? document.documentElement.removeAttribute('data-theme') : document.documentElement.setAttribute('data-theme', v)",
    vorher,
  );
}

// Guest and helper: two program instances in German, each on a display of its own, and the
// witness in `zeugeRechteck` on the guest's display if one is given. stoppen() ends what the
// object holds when it is called (also an instance a test put in place of one), programs first.
async function zweiProgramme({ breite, hoehe, zeugeRechteck } = {}) {
  const paar = {
    stoppen: async () => {
      await Promise.allSettled([paar.gast?.stoppen(), paar.helfer?.stoppen()]);
      await paar.zeuge?.stoppen();
      await Promise.allSettled([paar.gastAnz?.stoppen(), paar.helferAnz?.stoppen()]);
    },
  };
  try {
    [paar.gastAnz, paar.helferAnz] = await Promise.all([anzeige(breite, hoehe), anzeige(breite, hoehe)]);
    if (zeugeRechteck) paar.zeuge = await zeuge(paar.gastAnz, zeugeRechteck);
    [paar.gast, paar.helfer] = await Promise.all([
      programm(paar.gastAnz, { args: ["--lang", "de"] }),
      programm(paar.helferAnz, { args: ["--lang", "de"] }),
    ]);
  } catch (f) {
    await paar.stoppen();
    throw f;
  }
  return paar;
}

// A command through the page's bridge: {wert} on success, {fehler} with the refusal.
const rufen = (d, befehl, args) =>
  d.executeAsyncScript(
    `const fertig = arguments[arguments.length - 1];
     schale.invoke(arguments[0], arguments[1]).then((w) => fertig({wert: w}), (f) => fertig({fehler: f}));`,
    befehl,
    args,
  );

// The guest asks for help; resolves with the code its page shows.
async function codeHolen(gast) {
  await gast.findElement(By.id("whole")).click();
  await warteBis(gast, async () => /^\d{3} \d{3}$/.test(await text(gast, "gcode")), "no code shown");
  return text(gast, "gcode");
}

// The helper types `getippt` and a name on its help view and dials.
async function codeEingeben(helfer, getippt, name) {
  if ((await ansicht(helfer)) !== "helfen") await helfer.findElement(By.id("whelfen")).click();
  for (const [id, wert] of [["hcode", getippt], ["hname", name]]) {
    const feld = await helfer.findElement(By.id(id));
    await feld.clear();
    await feld.sendKeys(wert);
  }
  await helfer.findElement(By.id("hlos")).click();
}

const frageAbwarten = (gast) => warteBis(gast, () => sichtbar(gast, "ganfrage"), "no admission question");

// A help session from the start views: the guest asks for help (ending one it still shows),
// the helper types the code and a name, the guest admits; done once the helper watches.
async function hilfeBeginnen(gast, helfer, name) {
  if ((await ansicht(gast)) === "gast") await gast.findElement(By.id("gende")).click();
  await codeEingeben(helfer, await codeHolen(gast), name);
  await frageAbwarten(gast);
  await gast.findElement(By.id("gja")).click();
  await warteBis(helfer, async () => (await ansicht(helfer)) === "ansicht", "helper not watching");
}

module.exports = {
  codeHolen,
  codeEingeben,
  frageAbwarten,
  hilfeBeginnen,
  rufen,
  anzeige,
  kinder,
  zeuge,
  programm,
  zweiProgramme,
  warteBis,
  text,
  sichtbar,
  ansicht,
  bilder,
  By,
  until,
  GRENZE_MS,
};
