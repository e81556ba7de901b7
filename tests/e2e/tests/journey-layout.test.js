// Journey: every page and dialog at 800 x 600 in French (the longest texts),
// where no card, button, list row or cell may hold more than its box shows; the
// same pages at 1200 x 800 and in the dark scheme for the screenshots. The
// root folder's name holds a "\" (an ordinary character on Linux). Also the
// failures a photographer must see: no Secret Service on the first-run screen,
// an import that stops at a damaged file, a metadata.json broken by hand.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { createOnlineFake } from "../../fakes/online.mjs";
import { ORIGIN, writeDialogScript } from "../harness.js";
import {
  button,
  byText,
  byTextIn,
  click,
  find,
  freshHome,
  launch,
  makePictures,
  seedGallery,
  seedSettings,
  shot,
  type,
  viewport,
  waitUntil,
  french,
  By,
  frenchFormats,
} from "../journey.js";

// Elements whose content must stay inside their box, and the ones cut with "…" on purpose.
const OVERFLOW_CHECK = `
  const boxes = document.querySelectorAll(
    "button, td, th, li, label, [role=alert], dialog, [role=dialog], [role=status], .shadow, .shadow-xl, .gallery-card, " +
    "[data-testid=format-row] > *, [data-testid=watermark-preview], .sync-row > *"
  );
  const out = [];
  for (const el of boxes) {
    if (el.getClientRects().length === 0) continue;
    const style = getComputedStyle(el);
    if (style.textOverflow === "ellipsis" || style.overflowX === "auto" || style.overflowX === "scroll") continue;
    if (el.scrollWidth > el.clientWidth + 1) {
      const name = el.tagName.toLowerCase() + (el.className && typeof el.className === "string" ? "." + el.className.split(" ").slice(0, 3).join(".") : "");
      out.push(name + " [" + el.clientWidth + " < " + el.scrollWidth + "] " + (el.textContent || "").trim().slice(0, 60));
    }
  }
  // the page itself scrolls only downwards
  if (document.documentElement.scrollWidth > innerWidth) out.push("page wider than the window: " + document.documentElement.scrollWidth);
  return out;
`;

async function overflowing(driver) {
  return driver.executeScript(OVERFLOW_CHECK);
}

async function open(driver, address, ready) {
  await driver.get(`${ORIGIN}${address}`);
  await find(driver, ready, 30000);
  // transitions and late answers (fetches, thumbnails) settle
  await driver.sleep(600);
}

// Screenshots of the view, and of each element of `parts` scrolled into view, then the check.
async function assertFits(driver, name, parts = []) {
  await shot(driver, name);
  for (const [i, css] of parts.entries()) {
    const el = await driver.findElements(By.css(css));
    if (el.length === 0) continue;
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'start' })", el[0]);
    await shot(driver, `${name}-${i + 1}`);
  }
  assert.deepEqual(await overflowing(driver), [], `${name}: content past its box`);
}

const SYNC_PARTS = [".grid.grid-cols-1", ".sync-list"];
const SETTINGS_PARTS = ["[data-testid=format-row]", "[data-testid=watermark-preview]"];

const FR = {
  dashboard: byText("Tableau de bord", "h1"),
  galleries: byText("Galeries", "h1"),
  sync: byText("Synchronisation", "h1"),
  settings: byText("Paramètres", "h1"),
};

let online;
let home;
let session;
let root;
let gallery;

before(async () => {
  online = createOnlineFake();
  await online.start();
  online.state.formats = frenchFormats();
  home = freshHome("layout");
  root = path.join(home.home, "Photos\\2026");
  fs.mkdirSync(root, { recursive: true });
});

after(async () => {
  await session?.stop();
  await online.stop();
});

describe("journey: layout and visible failures", () => {
  it("shows on the first-run screen why Continue failed without a Secret Service, and fits 1200 x 800", async () => {
    session = await launch(home, { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(home.base, "no-bus")}` });
    const { driver } = session;
    await viewport(driver, 1200, 800);
    await find(driver, byText("Welcome to Trevallion", "h1"));
    await type(driver, By.id("setup-api-key"), "a-key");
    await click(driver, button("Continue"));
    const alert = await find(driver, By.css("[role=alert]"), 30000);
    assert.match(await alert.getText(), /^The settings could not be saved: Failed to save settings: .+/);
    await shot(driver, "layout-first-run-no-secret-service");
    const [scrollHeight, innerHeight] = await driver.executeScript(
      "return [document.documentElement.scrollHeight, innerHeight]",
    );
    assert.ok(scrollHeight <= innerHeight, `first-run screen ${scrollHeight} px high in a ${innerHeight} px window`);

    await french(driver);
    await driver.navigate().refresh();
    await find(driver, byText("Welcome to Trevallion", "h1"));
    await viewport(driver, 800, 600);
    await assertFits(driver, "layout-800-fr-first-run");
    await session.stop();
    session = null;
  });

  it("keeps every page and dialog inside its boxes at 800 x 600 in French", async () => {
    session = await launch(home);
    const { driver } = session;
    await seedSettings(driver, { apiKey: "layout-key", serverEndpoint: online.url, localRootFolder: root });
    const pictures = makePictures(path.join(home.home, "Shoot"), {
      "IMG_0001.jpg": ["-size", "640x480", "xc:#336699"],
      "IMG_0002.jpg": ["-size", "480x640", "xc:#996633"],
      "IMG_0003.jpg": ["-size", "640x480", "xc:#669933"],
    });
    gallery = await seedGallery(
      driver,
      { name: "Mariage de Camille et Antoine à Saint-Malo", shouldSync: false },
      Object.values(pictures),
    );
    await seedGallery(driver, { name: "Portraits" });
    // an original asked for that is not there, and a history with long lines
    online.state.pending = [
      { orderItemId: 9, orderId: "CMD-2026-000123", galleryId: gallery.galleryId, pictureFilename: "IMG_9999.jpg" },
    ];
    await driver.executeScript(
      `const [gid] = arguments;
       const at = new Date(2026, 2, 7, 9, 5, 3).toISOString();
       localStorage.setItem("trevallion.syncLog", JSON.stringify([
         { id: 3, at, level: "Error", kind: "original", message: "Original IMG_9999.jpg of order CMD-2026-000123 not delivered: failed to open file at path with error: No such file or directory (os error 2)", galleryId: gid },
         { id: 2, at, level: "Warning", kind: "connection", message: "Ketterby is not reachable: Network Error" },
         { id: 1, at, level: "Info", kind: "gallery", message: 'Synchronization of "Mariage de Camille et Antoine à Saint-Malo" complete', galleryId: gid },
       ]));`,
      gallery.galleryId,
    );
    await french(driver);
    await viewport(driver, 800, 600);

    await open(driver, "/", FR.dashboard);
    await assertFits(driver, "layout-800-fr-dashboard");
    await open(driver, "/galleries", FR.galleries);
    await assertFits(driver, "layout-800-fr-galleries");
    await click(driver, button("Nouvelle Galerie"));
    await find(driver, By.css("dialog[open]"));
    await assertFits(driver, "layout-800-fr-create-dialog");

    await open(driver, `/galleries/${gallery.galleryId}`, By.css("[data-testid=picture-card] img"));
    // thumbnails below a root whose name holds "\" are read, not shown as placeholders
    await waitUntil(
      driver,
      async () =>
        driver.executeScript(
          `const imgs = [...document.querySelectorAll("[data-testid=picture-card] img")];
         return imgs.length === 3 && imgs.every((i) => i.complete && i.naturalWidth > 0);`,
        ),
      20000,
      "thumbnails shown",
    );
    const card = await driver.findElement(By.css("[data-testid=picture-card]"));
    await driver.actions().move({ origin: card }).perform();
    await driver.sleep(400);
    await assertFits(driver, "layout-800-fr-detail");
    // each pill on one line, inside its card
    const pills = await driver.executeScript(
      `return [...document.querySelectorAll(".gallery-overlay button")].map((b) => {
         const r = b.getBoundingClientRect(), c = b.closest(".gallery-card").getBoundingClientRect();
         return { inside: r.left >= c.left && r.right <= c.right, oneLine: r.height <= 28 };
       });`,
    );
    assert.ok(pills.length === 6 && pills.every((p) => p.inside && p.oneLine), JSON.stringify(pills));

    await click(driver, By.css('button[aria-label="Paramètres de la galerie"]'));
    await find(driver, By.css("dialog[open]"));
    await assertFits(driver, "layout-800-fr-edit-dialog");
    await click(driver, By.css('dialog[open] button[aria-label="Annuler"]'));
    await click(driver, By.css('button[aria-label="Carte de visite de la galerie"]'));
    await find(driver, By.css("[role=dialog]"));
    await driver.sleep(600);
    await assertFits(driver, "layout-800-fr-card-dialog");

    await open(driver, "/sync", FR.sync);
    await find(driver, By.css(".sync-row"));
    await assertFits(driver, "layout-800-fr-sync", SYNC_PARTS);
    const times = await driver.executeScript(
      `return [...document.querySelectorAll(".sync-time")].map((t) => t.getBoundingClientRect().height <= parseFloat(getComputedStyle(t).lineHeight) * 1.5);`,
    );
    assert.ok(times.length >= 3 && times.every(Boolean), `times on one line: ${times}`);

    await open(driver, "/settings", FR.settings);
    await find(driver, By.css("[data-testid=format-row]"), 20000);
    await assertFits(driver, "layout-800-fr-settings", SETTINGS_PARTS);
    const rows = await driver.executeScript(
      `return [...document.querySelectorAll("[data-testid=format-row]")].map((row) => ({
         name: row.querySelector('input[type=text]').getBoundingClientRect().width,
         up: Math.round(row.querySelector('button[aria-label="Monter"]')?.getBoundingClientRect().left ?? -1),
       }));`,
    );
    assert.equal(rows.length, 3);
    assert.ok(
      rows.every((r) => r.name >= 120),
      `name fields ${rows.map((r) => r.name)}`,
    );
    assert.equal(new Set(rows.map((r) => r.up)).size, 1, `arrows at ${rows.map((r) => r.up)}`);
    const preview = await driver.executeScript(
      `const box = document.querySelector("[data-testid=watermark-preview]").getBoundingClientRect();
       const text = document.querySelector("[data-testid=watermark-preview] span");
       const range = document.createRange();
       range.selectNodeContents(text);
       const lines = [...range.getClientRects()];
       return lines.map((l) => Math.abs((l.left - box.left) - (box.right - l.right)));`,
    );
    assert.ok(preview.length > 0 && preview.every((d) => d <= 2), `watermark text off centre by ${preview}`);
  });

  it("looks right at 1200 x 800 in both languages", async () => {
    const { driver } = session;
    await viewport(driver, 1200, 800);
    for (const [lang, ready] of [
      ["fr", FR],
      [
        "en",
        {
          dashboard: byText("Dashboard", "h1"),
          galleries: byText("Galleries", "h1"),
          sync: byText("Synchronization", "h1"),
          settings: byText("Settings", "h1"),
        },
      ],
    ]) {
      await driver.executeScript(`localStorage.setItem("i18nextLng", arguments[0])`, lang);
      await open(driver, "/", ready.dashboard);
      await assertFits(driver, `layout-1200-${lang}-dashboard`);
      await open(driver, `/galleries/${gallery.galleryId}`, By.css("[data-testid=picture-card] img"));
      await driver
        .actions()
        .move({ origin: await driver.findElement(By.css("[data-testid=picture-card]")) })
        .perform();
      await driver.sleep(400);
      await assertFits(driver, `layout-1200-${lang}-detail`);
      await open(driver, "/sync", ready.sync);
      await assertFits(driver, `layout-1200-${lang}-sync`, SYNC_PARTS);
      await open(driver, "/settings", ready.settings);
      await find(driver, By.css("[data-testid=format-row]"), 20000);
      await assertFits(driver, `layout-1200-${lang}-settings`, SETTINGS_PARTS);
    }
  });

  it("shows why an import stopped, with what it imported", async () => {
    const { driver } = session;
    await viewport(driver, 800, 600);
    await french(driver);
    const target = await seedGallery(driver, { name: "Import interrompu" });
    const shoot = path.join(home.home, "Damaged");
    const files = makePictures(shoot, {
      "a.jpg": ["-size", "320x240", "xc:#224466"],
      "b.jpg": ["-size", "320x240", "xc:#664422"],
    });
    const damaged = path.join(shoot, "abîmée.jpg");
    const whole = fs.readFileSync(files["a.jpg"]);
    fs.writeFileSync(damaged, whole.subarray(0, 200));
    await open(driver, `/galleries/${target.galleryId}`, byText("Aucune photo pour le moment"));
    writeDialogScript([{ dialog: "open", answer: [files["a.jpg"], damaged, files["b.jpg"]] }]);
    await click(driver, button("Ajouter des photos"));
    const alert = await find(driver, By.xpath("//*[@role='alert'][contains(., 'La dernière action a échoué')]"), 60000);
    assert.match(await alert.getText(), /^La dernière action a échoué : .+/);
    await waitUntil(
      driver,
      async () => (await driver.findElements(By.css("[data-testid=picture-card]"))).length >= 1,
      20000,
    );
    // what was copied before the damaged file shows
    assert.match(await driver.findElement(By.css("[data-testid=gallery-facts]")).getText(), /[12] photos/);
    await assertFits(driver, "layout-800-fr-import-failed", ["[role=alert]"]);
  });

  it("shows a broken metadata.json on the dashboard and the list, without the invitation to begin", async () => {
    const { driver } = session;
    const file = path.join(root, gallery.galleryId, "metadata.json");
    const text = fs.readFileSync(file, "utf8");
    fs.writeFileSync(file, text.slice(0, text.length / 2));
    try {
      await open(driver, "/", FR.dashboard);
      await find(driver, byTextIn("Problème avec les galeries locales : Failed to parse metadata:"));
      await assertFits(driver, "layout-800-fr-dashboard-broken");
      await open(driver, "/galleries", FR.galleries);
      await find(driver, byTextIn("Problème avec les galeries locales : Failed to parse metadata:"));
      assert.equal((await driver.findElements(byTextIn("Créez votre première galerie"))).length, 0);
      await assertFits(driver, "layout-800-fr-galleries-broken");
    } finally {
      fs.writeFileSync(file, text);
    }
  });

  it("fits in the dark scheme too", async () => {
    await session.stop();
    session = await launch(home, { GTK_THEME: "Adwaita:dark" });
    const { driver } = session;
    await french(driver);
    await viewport(driver, 800, 600);
    await open(driver, `/galleries/${gallery.galleryId}`, By.css("[data-testid=picture-card] img"));
    await driver
      .actions()
      .move({ origin: await driver.findElement(By.css("[data-testid=picture-card]")) })
      .perform();
    await driver.sleep(400);
    await assertFits(driver, "layout-800-fr-dark-detail");
    await open(driver, "/sync", FR.sync);
    await assertFits(driver, "layout-800-fr-dark-sync", SYNC_PARTS);
    await open(driver, "/settings", FR.settings);
    await find(driver, By.css("[data-testid=format-row]"), 20000);
    await assertFits(driver, "layout-800-fr-dark-settings", SETTINGS_PARTS);
    await viewport(driver, 1200, 800);
    await open(driver, "/", FR.dashboard);
    await assertFits(driver, "layout-1200-fr-dark-dashboard");
  });
});
