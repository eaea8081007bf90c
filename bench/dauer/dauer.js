"use strict";
// Soak: two program instances hold one help session for a long time while a terminal-like
// clock changes the guest's screen. Every minute it prints the memory (PSS) of each process of
// both instances (the program, its web process, its network process); at the end, each
// process's growth after the first minute against the anchor of 10 MiB.
//   node bench/dauer/dauer.js [MINUTEN]   (default 30; run through bench/dauer/lauf)
const fs = require("node:fs");
const u = require("../../tests/e2e/umgebung");

const MINUTEN = Number(process.argv[2] || 30);
const ANKER_MIB = 10;
const BREITE = 1280;
const HOEHE = 800;
const NAME = "Dauer";

// PSS (shared pages split among their users, so it moves when other processes come and go)
// and the process's own anonymous memory, in MiB.
function speicher(pid) {
  const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const feld = (n) => Number((new RegExp(`^${n}:\\s+(\\d+) kB`, "m").exec(rollup) || [0, NaN])[1]) / 1024;
  return { pss: feld("Pss"), anon: feld("Anonymous") };
}
const name = (pid) => fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();

// The program and the web view's processes it started, by role.
function prozesse(seite, d) {
  const programm = d.programmPid();
  const liste = [[`${seite}.programm`, programm]];
  for (const k of u.kinder(programm)) {
    const n = name(k);
    if (/WebProces/.test(n)) liste.push([`${seite}.web`, k]);
    else if (/NetworkPr/.test(n)) liste.push([`${seite}.netz`, k]);
  }
  return liste;
}

async function main() {
  const [gastAnz, helferAnz] = await Promise.all([u.anzeige(BREITE, HOEHE), u.anzeige(BREITE, HOEHE)]);
  const uhr = await u.zeuge(gastAnz, [0, 0, 640, 384], "uhr");
  const [gast, helfer] = await Promise.all([
    u.programm(gastAnz, { args: ["--lang", "de"] }),
    u.programm(helferAnz, { args: ["--lang", "de"] }),
  ]);
  try {
    await u.hilfeBeginnen(gast, helfer, NAME);

    const liste = [...prozesse("gast", gast), ...prozesse("helfer", helfer)];
    const reihen = new Map(liste.map(([rolle]) => [rolle, []]));
    for (let minute = 0; minute <= MINUTEN; minute++) {
      if (minute > 0) await new Promise((r) => setTimeout(r, 60000));
      if ((await u.ansicht(helfer)) !== "ansicht") throw new Error("the session ended");
      const zeile = liste.map(([rolle, pid]) => {
        const m = speicher(pid);
        reihen.get(rolle).push(m);
        return `${rolle}=${m.pss.toFixed(1)}/${m.anon.toFixed(1)}`;
      });
      console.log(`minute ${minute}  ${zeile.join("  ")}  MiB (pss/anon)`);
    }
    for (const [rolle, werte] of reihen) {
      const ab = werte[Math.min(1, werte.length - 1)];
      const ende = werte[werte.length - 1];
      const anon = ende.anon - ab.anon;
      console.log(
        `dauer_${rolle}  minuten=${MINUTEN}  zuwachs_nach_minute_1: anon=${anon.toFixed(1)} MiB ` +
          `pss=${(ende.pss - ab.pss).toFixed(1)} MiB  anker=${ANKER_MIB} MiB  ` +
          `verhaeltnis_anon=${(anon / ANKER_MIB).toFixed(3)}`,
      );
    }
  } finally {
    await Promise.allSettled([gast.stoppen(), helfer.stoppen()]);
    await uhr.stoppen();
    await Promise.allSettled([gastAnz.stoppen(), helferAnz.stoppen()]);
  }
}

main().catch((f) => {
  console.error(f);
  process.exit(1);
});
