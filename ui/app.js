"use strict";
// The page's script: both flows (guest and helper), the picture and the helper's input.
// It reaches the program only through `rufe`, `hoere` and `immerOben` below.
(() => {
  const T = {
    de: {
      "start.titel": "Wie können wir helfen?",
      "holen.titel": "Hilfe holen",
      "holen.text": "Jemand, dem du vertraust, schaut auf deinen Bildschirm und hilft dir.",
      "helfen.titel": "Jemandem helfen",
      "helfen.text":
        "Du siehst den Bildschirm der anderen Person und kannst – wenn sie es erlaubt – Maus und Tastatur benutzen.",
      "gast.titel": "Hilfe holen",
      "gast.vorlesen": "Lies diese Zahl deinem Helfer vor, zum Beispiel am Telefon:",
      "gast.bereit": "Bereit. Warte auf deinen Helfer … (Die Zahl gilt 10 Minuten.)",
      "gast.startet": "Wird vorbereitet …",
      "gast.anfrage": "{name} möchte dir helfen.",
      "gast.anfrage.hinweis": "Lass nur Menschen herein, die du kennst. {name} sieht dann deinen Bildschirm.",
      "gast.zulassen": "Zulassen",
      "gast.ablehnen": "Ablehnen",
      "gast.verbunden": "{name} sieht deinen Bildschirm.",
      "gast.titel.verbunden": "{name} hilft dir",
      "gast.steuern": "{name} darf Maus und Tastatur benutzen",
      "gast.steuern.hinweis": "Aus: {name} schaut nur zu. Du kannst es jederzeit wieder ausschalten.",
      "gast.beenden": "Hilfe beenden",
      "gast.ende": "Die Hilfe ist beendet.",
      "helfen.anleitung":
        "Die andere Person öffnet Tandolin, klickt „Hilfe holen“ und liest dir die sechs Ziffern vor.",
      "helfen.code": "Zahl der anderen Person",
      "helfen.name": "Dein Name (sieht die andere Person)",
      "helfen.verbinden": "Verbinden",
      "helfen.verbindet": "Verbinde … warte, bis die andere Person „Zulassen“ klickt.",
      "helfen.codefalsch": "Bitte die sechs Ziffern eingeben.",
      zurueck: "Zurück",
      beenden: "Beenden",
      "k.zuschauen": "Du <b>schaust zu</b> – steuern darfst du, sobald die andere Person es erlaubt.",
      "k.steuern": "Du <b>steuerst</b> – Maus und Tastatur gehen an den anderen PC.",
      "q.auto": "Qualität: automatisch",
      "q.klar": "Klar (gutes Netz)",
      "q.sparsam": "Sparsam (Mobilfunk)",
      "q.notfall": "Notfall (sehr schlechtes Netz)",
    },
    en: {
      "start.titel": "How can we help?",
      "holen.titel": "Get help",
      "holen.text": "Someone you trust looks at your screen and helps you.",
      "helfen.titel": "Help someone",
      "helfen.text": "You see the other person’s screen and – if they allow it – can use mouse and keyboard.",
      "gast.titel": "Get help",
      "gast.vorlesen": "Read this number to your helper, for example on the phone:",
      "gast.bereit": "Ready. Waiting for your helper … (The number is valid for 10 minutes.)",
      "gast.startet": "Getting ready …",
      "gast.anfrage": "{name} would like to help you.",
      "gast.anfrage.hinweis": "Only let in people you know. {name} will then see your screen.",
      "gast.zulassen": "Allow",
      "gast.ablehnen": "Decline",
      "gast.verbunden": "{name} can see your screen.",
      "gast.titel.verbunden": "{name} is helping you",
      "gast.steuern": "{name} may use mouse and keyboard",
      "gast.steuern.hinweis": "Off: {name} only watches. You can switch it off again at any time.",
      "gast.beenden": "End help",
      "gast.ende": "The help session has ended.",
      "helfen.anleitung": "The other person opens Tandolin, clicks “Get help” and reads the six digits to you.",
      "helfen.code": "The other person’s number",
      "helfen.name": "Your name (shown to the other person)",
      "helfen.verbinden": "Connect",
      "helfen.verbindet": "Connecting … wait until the other person clicks “Allow”.",
      "helfen.codefalsch": "Please enter the six digits.",
      zurueck: "Back",
      beenden: "End",
      "k.zuschauen": "You are <b>watching</b> – you can control once the other person allows it.",
      "k.steuern": "You are <b>in control</b> – mouse and keyboard go to the other PC.",
      "q.auto": "Quality: automatic",
      "q.klar": "Clear (good network)",
      "q.sparsam": "Saver (mobile data)",
      "q.notfall": "Emergency (very poor network)",
    },
  };

  const NAME_SCHLUESSEL = "tandolin-name";
  const MAUS_ABSTAND_MS = 25;
  const KNOPF = ["links", "mitte", "rechts"];
  const CODE_LEER = "··· ···";
  const ANSICHTEN = ["start", "gast", "helfen", "ansicht"];

  const webSprache = (navigator.language || "").toLowerCase();
  let sprache = webSprache === "" || webSprache.startsWith("de") ? "de" : "en";
  let helferName = "";
  let darfSteuern = false;
  let kette = Promise.resolve();
  let letzteMaus = 0;

  const $ = (id) => document.getElementById(id);
  const leinwand = $("leinwand");
  // A canvas in plain memory: under thousands of small tile draws a second the web view's
  // accelerated canvas now and then crashed its web process.
  const malen = leinwand.getContext("2d", { willReadFrequently: true });

  // --- The only code that talks to the shell ---

  const fehlerText = (f) => (typeof f === "string" ? f : f && f.message ? f.message : String(f));

  function rufe(befehl, args) {
    try {
      return Promise.resolve(window.schale.invoke(befehl, args || {}));
    } catch (f) {
      return Promise.reject(fehlerText(f));
    }
  }

  function hoere(ereignis, handler) {
    window.schale.listen(ereignis, (e) => handler((e && e.payload) || {}));
  }

  // Only the guest's window changes it; a failure changes nothing worth showing.
  function immerOben(an) {
    try {
      Promise.resolve(window.schale.fenster.immerOben(an)).catch(() => {});
    } catch (_) {
      // no window operation available
    }
  }

  // --- Texts ---

  function t(schluessel, werte) {
    const tabelle = Object.hasOwn(T, sprache) ? T[sprache] : T.de;
    const text = Object.hasOwn(tabelle, schluessel)
      ? tabelle[schluessel]
      : Object.hasOwn(T.de, schluessel)
        ? T.de[schluessel]
        : schluessel;
    return text.replace(/\{(\w+)\}/g, (_, wort) =>
      werte && Object.hasOwn(werte, wort) && werte[wort] != null ? String(werte[wort]) : "",
    );
  }

  function texte() {
    document.documentElement.lang = sprache;
    for (const el of document.querySelectorAll("[data-t]")) el.textContent = t(el.dataset.t);
  }

  // --- Views ---

  function zeige(name) {
    for (const a of ANSICHTEN) $(a).classList.toggle("versteckt", a !== name);
    for (const id of ["kinfo", "qualitaet", "kende"]) $(id).classList.toggle("versteckt", name !== "ansicht");
  }

  const zeigen = (id, sichtbar) => $(id).classList.toggle("versteckt", !sichtbar);

  // A start card reacts to a click and to Enter and space alike.
  function klick(el, fn) {
    el.addEventListener("click", () => fn());
    el.addEventListener("keydown", (e) => {
      if (e.key !== "Enter" && e.key !== " ") return;
      e.preventDefault();
      if (!e.repeat) fn();
    });
  }

  // --- Guest ---

  const gstatus = (text) => ($("gstatus").textContent = text);

  async function hilfeHolen() {
    zeige("gast");
    $("gtitel").textContent = t("gast.titel");
    zeigen("gcode-box", true);
    $("gcode").textContent = CODE_LEER;
    gstatus(t("gast.startet"));
    $("gpunkt").classList.remove("an");
    zeigen("ganfrage", false);
    zeigen("gsteuern", false);
    $("gsteuern-an").checked = false;
    try {
      const code = await rufe("hilfe_holen");
      $("gcode").textContent = String(code);
      gstatus(t("gast.bereit"));
    } catch (f) {
      gstatus(fehlerText(f));
    }
  }

  function gastEreignis(p) {
    switch (p.art) {
      case "anfrage": {
        helferName = p.helfer ? String(p.helfer) : "?";
        const werte = { name: helferName };
        $("ganfrage-text").textContent = t("gast.anfrage", werte);
        document.querySelector('#ganfrage [data-t="gast.anfrage.hinweis"]').textContent = t(
          "gast.anfrage.hinweis",
          werte,
        );
        zeigen("ganfrage", true);
        $("gja").focus();
        break;
      }
      case "verbunden": {
        helferName = p.helfer == null ? "" : String(p.helfer);
        const werte = { name: helferName };
        zeigen("ganfrage", false);
        zeigen("gcode-box", false);
        $("gtitel").textContent = t("gast.titel.verbunden", werte);
        gstatus(t("gast.verbunden", werte));
        $("gsteuern-text").textContent = t("gast.steuern", werte);
        document.querySelector('#gsteuern [data-t="gast.steuern.hinweis"]').textContent = t(
          "gast.steuern.hinweis",
          werte,
        );
        $("gpunkt").classList.add("an");
        zeigen("gsteuern", true);
        immerOben(true);
        break;
      }
      case "beendet":
        zeigen("ganfrage", false);
        zeigen("gsteuern", false);
        zeigen("gcode-box", false);
        $("gpunkt").classList.remove("an");
        $("gtitel").textContent = t("gast.ende");
        gstatus(p.grund == null ? "" : String(p.grund));
        immerOben(false);
        break;
      case "wartet":
        gstatus(t("gast.bereit"));
        break;
    }
  }

  function antworten(ja) {
    rufe("antworten", { ja }).catch(() => {});
    zeigen("ganfrage", false);
  }

  function gastBeenden() {
    rufe("gast_beenden").catch(() => {});
    immerOben(false);
    zeige("start");
  }

  // --- Helper ---

  const ziffern = (text) => text.replace(/[^0-9]/g, "");

  function codeFormen(text) {
    const z = ziffern(text).slice(0, 6);
    return z.length > 3 ? z.slice(0, 3) + " " + z.slice(3) : z;
  }

  // Reformats the code field and keeps the caret behind the same digit.
  function codeEingabe() {
    const feld = $("hcode");
    const vorher = ziffern(feld.value.slice(0, feld.selectionStart ?? feld.value.length)).length;
    const neu = codeFormen(feld.value);
    if (neu === feld.value) return;
    feld.value = neu;
    const stelle = Math.min(vorher, 6) + (vorher > 3 ? 1 : 0);
    feld.setSelectionRange(stelle, stelle);
  }

  async function verbinden() {
    const fehler = $("hfehler");
    const code = ziffern($("hcode").value);
    if (code.length !== 6) {
      fehler.textContent = t("helfen.codefalsch");
      return;
    }
    const name = $("hname").value.trim();
    try {
      localStorage.setItem(NAME_SCHLUESSEL, name);
    } catch (_) {
      // without storage the name is simply not remembered
    }
    fehler.textContent = t("helfen.verbindet");
    $("hlos").disabled = true;
    try {
      await rufe("helfen", { eingabe: code, name });
      fehler.textContent = "";
      zeige("ansicht");
      kopfInfo();
      leinwand.focus();
    } catch (f) {
      const text = fehlerText(f);
      fehler.textContent = text === "CODE" ? t("helfen.codefalsch") : text;
    }
    $("hlos").disabled = false;
  }

  function kopfInfo() {
    $("kinfo").innerHTML = t(darfSteuern ? "k.steuern" : "k.zuschauen");
    leinwand.classList.toggle("steuern", darfSteuern);
  }

  function helferEreignis(p) {
    switch (p.art) {
      case "steuern":
        darfSteuern = p.erlaubt === true;
        kopfInfo();
        break;
      case "beendet":
        zeige("helfen");
        $("hfehler").textContent = p.grund == null ? "" : String(p.grund);
        darfSteuern = false;
        kopfInfo();
        break;
    }
  }

  async function helferBeenden() {
    try {
      await rufe("helfer_beenden");
    } catch (_) {
      // the command does not fail; the page goes back either way
    }
    zeige("start");
  }

  // --- Picture ---

  function bildEreignis(p) {
    if (p.art === "beginn") {
      if (leinwand.width !== p.b || leinwand.height !== p.h) {
        leinwand.width = p.b;
        leinwand.height = p.h;
      }
    } else if (p.art === "kachel") {
      const { x, y, b, h } = p;
      // The Base64 text goes to the decoder as it is: no Blob per tile, whose memory would
      // wait for the collector, in this process and in the network process.
      const bild = new Image();
      bild.src = "data:image/jpeg;base64," + p.jpeg;
      // Tiles decode and draw strictly in arrival order; a broken one is skipped.
      kette = kette
        .then(() => bild.decode())
        .then(() => malen.drawImage(bild, x, y, b, h))
        .catch(() => {});
    }
  }

  // --- Helper's input on the canvas ---

  function senden(e) {
    if (darfSteuern) rufe("eingabe", { e }).catch(() => {});
  }

  function pos(e) {
    const r = leinwand.getBoundingClientRect();
    return { x: (e.clientX - r.left) / r.width, y: (e.clientY - r.top) / r.height };
  }

  const knopf = (e) => KNOPF[e.button] || "links";

  function eingabenVerbinden() {
    leinwand.addEventListener("mousemove", (e) => {
      const jetzt = performance.now();
      if (jetzt - letzteMaus < MAUS_ABSTAND_MS) return;
      letzteMaus = jetzt;
      senden({ art: "maus", ...pos(e) });
    });
    leinwand.addEventListener("mousedown", (e) => {
      e.preventDefault();
      leinwand.focus();
      senden({ art: "maus", ...pos(e) });
      senden({ art: "knopf", knopf: knopf(e), unten: true });
    });
    leinwand.addEventListener("mouseup", (e) => {
      e.preventDefault();
      senden({ art: "knopf", knopf: knopf(e), unten: false });
    });
    leinwand.addEventListener("contextmenu", (e) => e.preventDefault());
    leinwand.addEventListener(
      "wheel",
      (e) => {
        e.preventDefault();
        senden({ art: "rad", dx: Math.sign(e.deltaX), dy: Math.sign(e.deltaY) });
      },
      { passive: false },
    );
    for (const [typ, unten] of [
      ["keydown", true],
      ["keyup", false],
    ]) {
      leinwand.addEventListener(typ, (e) => {
        e.preventDefault();
        senden({ art: "taste", taste: e.key, unten });
      });
    }
  }

  // --- Start-up ---

  function verdrahten() {
    klick($("whole"), hilfeHolen);
    klick($("whelfen"), () => {
      zeige("helfen");
      $("hfehler").textContent = "";
      $("hcode").focus();
    });
    $("gja").addEventListener("click", () => antworten(true));
    $("gnein").addEventListener("click", () => antworten(false));
    $("gsteuern-an").addEventListener("change", (e) => {
      rufe("steuern", { erlaubt: e.target.checked }).catch(() => {});
    });
    $("gende").addEventListener("click", gastBeenden);
    $("hcode").addEventListener("input", codeEingabe);
    $("hcode").addEventListener("keydown", (e) => {
      if (e.key === "Enter" && !e.isComposing) verbinden();
    });
    $("hlos").addEventListener("click", verbinden);
    $("hzurueck").addEventListener("click", () => zeige("start"));
    $("qualitaet").addEventListener("change", (e) => {
      rufe("modus", { modus: e.target.value }).catch(() => {});
    });
    $("kende").addEventListener("click", helferBeenden);
  }

  async function start() {
    try {
      const v = await rufe("vorgaben");
      if (v && v.theme) document.documentElement.dataset.theme = v.theme;
      if (v && v.lang) sprache = v.lang;
    } catch (_) {
      // language from the web view, theme from the system
    }
    texte();
    try {
      $("hname").value = localStorage.getItem(NAME_SCHLUESSEL) || "";
    } catch (_) {
      // no storage: no remembered name
    }
    verdrahten();
    eingabenVerbinden();
    hoere("gast", gastEreignis);
    hoere("helfer", helferEreignis);
    hoere("bild", bildEreignis);
    zeige("start");
  }

  start();
})();
