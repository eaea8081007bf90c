"use strict";
// A peer that vanishes without a word: the helper's program is killed, the guest's window is
// closed (the program ends at once and sends nothing). The other side ends its help within
// 10 s and shows the end as for any lost connection.
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const u = require("./umgebung");

const NAME = "Ana";
const FRIST_MS = 10000;

describe("a peer that vanishes", () => {
  let paar, gast, helfer;

  before(async () => {
    paar = await u.zweiProgramme();
    ({ gast, helfer } = paar);
  });

  after(() => paar?.stoppen());

  // A session with control switched on, both pages showing it.
  async function sitzung() {
    await u.hilfeBeginnen(gast, helfer, NAME);
    await gast.findElement(u.By.id("gsteuern-an")).click();
    await u.warteBis(helfer, async () => /steuerst/.test(await u.text(helfer, "kinfo")), "no control");
  }

  it("ends the guest's help when the helper's program is killed", async () => {
    await sitzung();
    process.kill(helfer.programmPid(), "SIGKILL");
    const t0 = Date.now();
    await u.warteBis(gast, async () => (await u.text(gast, "gtitel")) === "Die Hilfe ist beendet.", "guest saw no end");
    const dauer = Date.now() - t0;
    assert.equal(await u.text(gast, "gstatus"), "Verbindung beendet.");
    assert.ok(dauer < FRIST_MS, `the guest noticed after ${dauer} ms`);
    await helfer.stoppen();
    helfer = paar.helfer = await u.programm(paar.helferAnz, { args: ["--lang", "de"] });
  });

  it("ends the helper's view when the guest's window is closed", async () => {
    await sitzung();
    await gast.close();
    const t0 = Date.now();
    await u.warteBis(
      helfer,
      async () => (await u.ansicht(helfer)) === "helfen" && (await u.text(helfer, "hfehler")) === "Verbindung beendet.",
      "helper saw no end",
    );
    const dauer = Date.now() - t0;
    assert.ok(dauer < FRIST_MS, `the helper noticed after ${dauer} ms`);
  });
});
