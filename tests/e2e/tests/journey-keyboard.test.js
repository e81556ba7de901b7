// Journey: the gallery dialogs from the keyboard alone (focus moves in, stays in,
// Escape cancels, focus returns), a picture's overlay reached with Tab, and the
// layouts that measure their rows: the formats editor and a long gallery list,
// at 800 x 600 in French, checked by the boxes of their elements.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { createOnlineFake } from "../../fakes/online.mjs";
import { ORIGIN } from "../harness.js";
import {
  byText,
  find,
  french,
  freshHome,
  launch,
  makePictures,
  readJsonFile,
  seedGallery,
  seedSettings,
  shot,
  viewport,
  waitUntil,
  By,
  frenchFormats,
} from "../journey.js";

const LIST_SIZE = 2000;

let online;
let home;
let session;
let root;
let pictured;

// Gallery folders written straight to disk: copies of one record the program made,
// each under an identifier of its own.
function copyGalleries(model, count) {
  const record = readJsonFile(path.join(root, model.galleryId, "metadata.json"));
  for (let i = 0; i < count; i++) {
    const id = `KB${String(i).padStart(10, "0")}`;
    const folder = path.join(root, id);
    fs.mkdirSync(path.join(folder, "originals"), { recursive: true });
    fs.mkdirSync(path.join(folder, "thumbnails"));
    const copy = { ...record, id, galleryId: id, name: `Galerie ${String(i + 1).padStart(4, "0")}` };
    fs.writeFileSync(path.join(folder, "metadata.json"), JSON.stringify(copy));
  }
}

const folders = () => fs.readdirSync(root).length;

async function open(driver, address, ready) {
  await driver.get(`${ORIGIN}${address}`);
  await find(driver, ready, 30000);
}

async function press(driver, ...keys) {
  await driver
    .actions()
    .sendKeys(...keys)
    .perform();
}

// What has the focus: its tag, id, aria-label or text, and whether it is inside the open dialog.
const FOCUSED = `
  const el = document.activeElement;
  const dialog = document.querySelector("dialog[open]");
  return {
    tag: el.tagName.toLowerCase(),
    id: el.id,
    name: el.getAttribute("aria-label") || el.textContent.trim(),
    inDialog: !!dialog && dialog.contains(el),
  };
`;
const focused = (driver) => driver.executeScript(FOCUSED);

// Tab until `wanted` holds for the focused element; every stop is recorded.
async function tabTo(driver, wanted, limit = 40) {
  const stops = [];
  for (let i = 0; i < limit; i++) {
    const f = await focused(driver);
    stops.push(f);
    if (wanted(f)) return stops;
    await press(driver, Key.TAB);
  }
  assert.fail(`not reached with Tab: ${JSON.stringify(stops.map((s) => s.name || s.tag))}`);
}

before(async () => {
  online = createOnlineFake();
  await online.start();
  online.state.formats = frenchFormats();
  home = freshHome("keyboard");
  root = path.join(home.home, "Galeries");
  fs.mkdirSync(root, { recursive: true });
  session = await launch(home);
  const { driver } = session;
  await seedSettings(driver, { apiKey: "keyboard-key", serverEndpoint: online.url, localRootFolder: root });
  const files = makePictures(path.join(home.home, "Shoot"), {
    "IMG_0001.jpg": ["-size", "320x240", "xc:#336699"],
    "IMG_0002.jpg": ["-size", "240x320", "xc:#996633"],
  });
  pictured = await seedGallery(driver, { name: "Avec photos" }, Object.values(files));
  copyGalleries(pictured, LIST_SIZE - 1);
  await french(driver);
  await viewport(driver, 800, 600);
});

after(async () => {
  await session?.stop();
  await online.stop();
});

// The gallery list, then its create dialog opened from the keyboard; answers the
// number of gallery folders before.
async function openCreateDialog(driver) {
  await open(driver, "/galleries", byText("Galeries", "h1"));
  await find(driver, By.css("[data-testid=gallery-card]"), 60000);
  const before = folders();
  await tabTo(driver, (f) => f.tag === "button" && f.name === "Nouvelle Galerie");
  await press(driver, Key.ENTER);
  await find(driver, By.css("dialog[open]"));
  return before;
}

describe("journey: the keyboard alone, and rows measured at 800 x 600 in French", () => {
  it("creates a gallery with the keyboard alone, the focus kept inside the dialog", async () => {
    const { driver } = session;
    const before = await openCreateDialog(driver);

    assert.ok((await focused(driver)).inDialog, "the focus moved into the dialog");
    // round the whole dialog twice: every stop is inside it
    const round = [];
    for (let i = 0; i < 24; i++) {
      round.push(await focused(driver));
      await press(driver, Key.TAB);
    }
    assert.deepEqual(
      round.filter((f) => !f.inDialog),
      [],
      "Tab left the dialog",
    );
    await shot(driver, "keyboard-800-fr-create-dialog");

    await tabTo(driver, (f) => f.id === "gallery-name");
    await press(driver, "Au clavier");
    await tabTo(driver, (f) => f.tag === "button" && f.name === "Créer la galerie");
    await press(driver, Key.ENTER);

    await waitUntil(driver, async () => (await driver.getCurrentUrl()).match(/\/galleries\/[0-9A-Za-z]{12}$/), 20000);
    const id = (await driver.getCurrentUrl()).split("/").at(-1);
    const record = readJsonFile(path.join(root, id, "metadata.json"));
    assert.equal(record.name, "Au clavier");
    assert.equal(record.galleryDate ?? null, null);
    assert.equal(folders(), before + 1);
  });

  it("cancels on Escape without a call and gives the focus back to the button that opened it", async () => {
    const { driver } = session;
    const before = await openCreateDialog(driver);
    await tabTo(driver, (f) => f.id === "gallery-name");
    await press(driver, "Pas créée");
    // an empty date field shows no date
    const dateColor = await driver.executeScript(
      `return getComputedStyle(document.getElementById("gallery-date")).color`,
    );
    assert.equal(dateColor, "rgba(0, 0, 0, 0)");
    await press(driver, Key.ESCAPE);

    await waitUntil(driver, async () => (await driver.findElements(By.css("dialog"))).length === 0, 5000);
    const f = await focused(driver);
    assert.equal(f.name, "Nouvelle Galerie");
    await driver.sleep(500);
    assert.equal(folders(), before);
  });

  it("shows a picture's overlay while one of its buttons has the focus", async () => {
    const { driver } = session;
    await open(driver, `/galleries/${pictured.galleryId}`, By.css("[data-testid=picture-card] img"));
    await tabTo(driver, (f) => f.tag === "button" && f.name === "Définir Couv.", 80);
    const look = () =>
      driver.executeScript(
        `const button = document.activeElement;
         const overlay = button.closest(".gallery-overlay");
         const other = [...document.querySelectorAll(".gallery-overlay")].find((o) => o !== overlay);
         const s = getComputedStyle(button);
         return { shown: getComputedStyle(overlay).opacity, other: getComputedStyle(other).opacity, outline: s.outlineStyle + " " + s.outlineWidth };`,
      );
    await waitUntil(driver, async () => (await look()).shown === "1", 5000, "overlay shown");
    const seen = await look();
    assert.equal(seen.other, "0");
    assert.equal(seen.outline, "solid 2px");
    await shot(driver, "keyboard-800-fr-overlay-focus");
  });

  it("keeps every formats row on one line of three parts", async () => {
    const { driver } = session;
    await open(driver, "/settings", byText("Paramètres", "h1"));
    await find(driver, By.css("[data-testid=format-row]"), 20000);
    await driver.executeScript(
      `document.querySelector("[data-testid=format-row]").scrollIntoView({ block: "center" })`,
    );
    await shot(driver, "keyboard-800-fr-formats");
    const rows = await driver.executeScript(
      `return [...document.querySelectorAll("[data-testid=format-row]")].map((row) => {
         const parts = [...row.children].map((p) => p.getBoundingClientRect());
         const input = row.querySelector("input[type=text]").getBoundingClientRect();
         return {
           parts: parts.length,
           height: row.getBoundingClientRect().height,
           inputHeight: input.height,
           name: input.width,
           sideBySide: parts.every((p, i) => i === 0 || p.left >= parts[i - 1].right),
           sameLine: parts.every((p) => p.top < parts[0].bottom && p.bottom > parts[0].top),
         };
       });`,
    );
    assert.equal(rows.length, 3);
    for (const r of rows) {
      assert.equal(r.parts, 3, JSON.stringify(r));
      assert.ok(r.sideBySide && r.sameLine, `parts not on one line: ${JSON.stringify(r)}`);
      assert.ok(r.height <= r.inputHeight * 1.5, `row ${r.height} px high for a ${r.inputHeight} px field`);
      assert.ok(r.name >= 120, `name field ${r.name} px`);
    }
  });

  // Rows of cards in the page, top to bottom: each row's top and bottom.
  const CARD_ROWS = `
    const rows = new Map();
    for (const card of document.querySelectorAll("[data-testid=gallery-card]")) {
      const r = card.getBoundingClientRect();
      const top = Math.round(r.top);
      const row = rows.get(top) ?? { top: r.top, bottom: r.bottom };
      row.bottom = Math.max(row.bottom, r.bottom);
      rows.set(top, row);
    }
    return [...rows.values()].sort((a, b) => a.top - b.top);
  `;

  async function gaps(driver) {
    const rows = await driver.executeScript(CARD_ROWS);
    return rows.slice(1).map((r, i) => Math.round(r.top - rows[i].bottom));
  }

  it("keeps the same gap between every row of a long gallery list, scrolled or not, at every size", async () => {
    const { driver } = session;
    await open(driver, "/galleries", byText("Galeries", "h1"));
    await find(driver, By.css("[data-testid=gallery-card]"), 60000);
    const count = await driver.executeScript(
      `return document.querySelector("[data-testid=gallery-card]").closest("[data-index]") ? 1 : 0`,
    );
    assert.equal(count, 1, "the list of 2,000 is windowed");
    const scrollTo = (fraction) =>
      driver.executeScript(
        `const main = document.querySelector("main");
         main.scrollTop = (main.scrollHeight - main.clientHeight) * arguments[0];`,
        fraction,
      );
    const steady = async (name) => {
      // rows are measured as they come: let the window settle before reading the boxes
      await driver.sleep(400);
      const g = await gaps(driver);
      assert.ok(g.length >= 2, `${name}: ${g.length + 1} rows`);
      assert.deepEqual(
        g.filter((x) => Math.abs(x - 24) > 1),
        [],
        `${name}: gaps ${g}`,
      );
    };

    for (const [width, height] of [
      [800, 600],
      [1200, 800],
      [1920, 1080],
    ]) {
      await viewport(driver, width, height);
      await scrollTo(0);
      await steady(`${width}x${height} at the top`);
      for (const fraction of [0.5, 0.51, 0.9, 0.3]) {
        await scrollTo(fraction);
        await steady(`${width}x${height} at ${fraction}`);
      }
      if (width === 800) await shot(driver, "keyboard-800-fr-long-list-scrolled");
    }
    await viewport(driver, 800, 600);
  });
});
