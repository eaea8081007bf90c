"use strict";
// The real program under Xvfb, driven through its page's bridge over WebDriver: the presets,
// the command errors as the page sees them, the page's security policy, the window and its icon.
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFile } = require("node:child_process");
const u = require("../../e2e/umgebung");

const { rufen } = u;

const ausfuehren = (befehl, args, env) =>
  new Promise((fertig, fehler) =>
    execFile(befehl, args, { env }, (f, stdout) => (f ? fehler(f) : fertig(stdout))),
  );

async function symbole(anz) {
  const baum = await ausfuehren("xwininfo", ["-root", "-children"], anz.env);
  const treffer = [...baum.matchAll(/(0x[0-9a-f]+) "Tandolin"/g)].map((m) => m[1]);
  for (const id of treffer) {
    const p = await ausfuehren("xprop", ["-id", id, "_NET_WM_ICON"], anz.env).catch(() => "");
    const groessen = [...p.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
    if (groessen.length > 0) return groessen;
  }
  return [];
}

describe("the program through its bridge", () => {
  let anz, d;
  before(async () => {
    anz = await u.anzeige(1920, 1080);
    d = await u.programm(anz, { args: ["--theme", "DARK", "--lang", "de-DE"] });
  });
  after(async () => {
    await d?.stoppen();
    await anz?.stoppen();
  });

  it("answers vorgaben from the command line", async () => {
    assert.deepEqual(await rufen(d, "vorgaben"), { wert: { theme: "dark", lang: null } });
  });

  it("fails unknown names and bad arguments with their texts", async () => {
    assert.deepEqual(await rufen(d, "Vorgaben", {}), { fehler: "Command Vorgaben not found" });
    assert.deepEqual(await rufen(d, "antworten", { ja: "ja" }), {
      fehler: 'invalid args `ja` for command `antworten`: invalid type: string "ja", expected a boolean',
    });
    assert.deepEqual(await rufen(d, "gast_beenden", {}), { wert: null });
  });

  it("serves the page under its policy: inline scripts do not run", async () => {
    const [lief, kopf, typ] = await d.executeAsyncScript(
      `const fertig = arguments[arguments.length - 1];
       const s = document.createElement('script');
       s.textContent = 'window.__inline = true';
       document.head.appendChild(s);
       fetch('/app.css').then((r) => fertig([window.__inline === true,
         r.headers.get('content-security-policy'), r.headers.get('content-type')]),
         (e) => fertig([window.__inline === true, String(e), null]));`,
    );
    assert.equal(lief, false);
    assert.equal(
      kopf,
      "default-src 'self' ipc:; img-src 'self' data: blob:; style-src 'self'; font-src 'self'; script-src 'self'",
    );
    assert.equal(typ, "text/css; charset=utf-8");
  });

  it("opens at 980 x 680, cannot be made smaller than 520 x 420, and has its icon", async () => {
    const fenster = d.manage().window();
    const r = await fenster.getRect();
    assert.deepEqual([r.width, r.height], [980, 680]);
    assert.deepEqual([r.x, r.y], [(1920 - 980) / 2, (1080 - 680) / 2]);
    await fenster.setRect({ width: 300, height: 200 });
    const klein = await fenster.getRect();
    assert.deepEqual([klein.width, klein.height], [520, 420]);
    assert.deepEqual(await symbole(anz), ["32x32", "16x16"]);
  });
});
