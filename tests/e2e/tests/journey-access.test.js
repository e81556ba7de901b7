// Journey: every page and every dialog checked by axe-core in the real window
// (no critical or serious finding; colour contrast is listed only, the palette
// being fixed), the exchange history read to its end from the keyboard alone,
// and the business card's focus kept inside and given back to its opener.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { ORIGIN } from "../harness.js";
import {
  button,
  byText,
  click,
  find,
  freshHome,
  launch,
  makePictures,
  seedGallery,
  seedSettings,
  waitUntil,
  By,
} from "../journey.js";

const AXE_SOURCE = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const HISTORY_SIZE = 120;

let home;
let session;
let gallery;
// Contrast findings of every check, listed at the end.
const contrast = [];

// axe-core's findings on the page as it is now; fails on any critical or serious one
// but colour contrast.
async function axeCheck(driver, what) {
  if (!(await driver.executeScript("return typeof window.axe === 'object'"))) await driver.executeScript(AXE_SOURCE);
  const found = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.axe.run(document, { resultTypes: ["violations"] }).then(
      (r) => done(r.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => n.target.join(" ")) }))),
      (e) => done({ error: String(e) }),
    );`);
  assert.ok(Array.isArray(found), `${what}: axe did not run: ${JSON.stringify(found)}`);
  for (const v of found.filter((f) => f.id === "color-contrast")) contrast.push(`${what}: ${v.nodes.join(", ")}`);
  const grave = found.filter((f) => f.id !== "color-contrast" && (f.impact === "critical" || f.impact === "serious"));
  assert.deepEqual(grave, [], `${what}: ${JSON.stringify(grave, null, 1)}`);
}

async function press(driver, ...keys) {
  await driver
    .actions()
    .sendKeys(...keys)
    .perform();
}

// The focused element: tag, id, accessible label or text, and whether `box` (CSS) holds it.
const focused = (driver, box = "dialog[open], [role=dialog]") =>
  driver.executeScript(
    `const el = document.activeElement;
     const box = document.querySelector(arguments[0]);
     return { tag: el.tagName.toLowerCase(), id: el.id, name: el.getAttribute("aria-label") || el.textContent.trim(),
              inside: !!box && box.contains(el) };`,
    box,
  );

// Tab until `wanted` holds for the focused element.
async function tabTo(driver, wanted, limit = 60) {
  const stops = [];
  for (let i = 0; i < limit; i++) {
    const f = await focused(driver);
    stops.push(f.tag === "body" ? "body" : (f.name || f.tag).slice(0, 40));
    if (wanted(f)) return;
    await press(driver, Key.TAB);
  }
  assert.fail(`not reached with Tab: ${JSON.stringify(stops)}`);
}

before(async () => {
  home = freshHome("access");
  const root = path.join(home.home, "Galleries");
  fs.mkdirSync(root);
  session = await launch(home);
  const { driver } = session;
  await find(driver, byText("Welcome to Trevallion", "h1"), 30000);
  await axeCheck(driver, "first-run screen");
  await seedSettings(driver, { apiKey: "access-key", localRootFolder: root });
  const files = makePictures(path.join(home.home, "Shoot"), {
    "IMG_0001.jpg": ["-size", "320x240", "xc:#336699"],
    "IMG_0002.jpg": ["-size", "240x320", "xc:#996633"],
  });
  gallery = await seedGallery(driver, { name: "Lisible" }, Object.values(files));
  // A history of 120 entries, newest first, the oldest an error of its own wording.
  await driver.executeScript(
    `const [count] = arguments;
     const start = Date.UTC(2026, 2, 7, 9, 0, 0);
     const entries = Array.from({ length: count }, (_, i) => ({
       id: count - i,
       at: new Date(start + (count - i) * 1000).toISOString(),
       level: i === count - 1 ? "Error" : "Info",
       kind: "picture",
       message: i === count - 1 ? "The oldest entry" : "Thumbnail " + (count - i) + " sent",
       galleryId: "Lisible00001",
     }));
     localStorage.setItem("trevallion.syncLog", JSON.stringify(entries));`,
    HISTORY_SIZE,
  );
});

after(async () => {
  await session?.stop();
  if (contrast.length > 0) console.log(`colour contrast (listed, not failed):\n  ${contrast.join("\n  ")}`);
});

describe("journey: every part of every page for every user", () => {
  it("finds nothing critical or serious on any page", async () => {
    const { driver } = session;
    for (const [address, ready] of [
      ["/", By.css("aside nav")],
      ["/galleries", By.css("[data-testid=gallery-card]")],
      [`/galleries/${gallery.galleryId}`, By.css("[data-testid=picture-card] img")],
      ["/sync", byText("The oldest entry")],
      ["/settings", byText("Settings", "h1")],
    ]) {
      await driver.get(`${ORIGIN}${address}`);
      await find(driver, ready, 30000);
      await axeCheck(driver, address);
    }
  });

  it("opens each dialog with the focus in it and finds nothing critical or serious", async () => {
    const { driver } = session;
    await driver.get(`${ORIGIN}/galleries`);
    await click(driver, button("New Gallery"), 30000);
    await find(driver, By.css("dialog[open]"));
    assert.equal((await focused(driver)).id, "gallery-name", "the create dialog opens on the name field");
    await axeCheck(driver, "create dialog");

    await driver.get(`${ORIGIN}/galleries/${gallery.galleryId}`);
    await click(driver, By.css('button[aria-label="Gallery Settings"]'), 30000);
    await find(driver, By.css("dialog[open]"));
    assert.equal((await focused(driver)).id, "gallery-name", "the edit dialog opens on the name field");
    await axeCheck(driver, "edit dialog");
    await press(driver, Key.ESCAPE);
    await waitUntil(driver, async () => (await driver.findElements(By.css("dialog"))).length === 0, 10000);

    await click(driver, By.css('button[aria-label="Gallery business card"]'));
    await find(driver, By.css('[role="dialog"] img[alt="Business card"]'), 30000);
    assert.ok((await focused(driver)).inside, "the card takes the focus");
    await axeCheck(driver, "business card");
  });

  it("reads the history to its end from the keyboard alone", async () => {
    const { driver } = session;
    await driver.get(`${ORIGIN}/sync`);
    await find(driver, byText("The oldest entry"), 30000);
    await tabTo(driver, (f) => f.tag === "ul");
    const place = () =>
      driver.executeScript(
        `const list = document.activeElement;
         const oldest = [...list.querySelectorAll("li")].at(-1).getBoundingClientRect();
         const box = list.getBoundingClientRect();
         return { top: list.scrollTop, end: list.scrollHeight - list.clientHeight,
                  oldestShown: oldest.top >= box.top && oldest.bottom <= box.bottom + 1,
                  page: document.querySelector("main").scrollTop };`,
      );
    const start = await place();
    assert.ok(start.end > 0 && !start.oldestShown, `the list scrolls: ${JSON.stringify(start)}`);
    // A key, then the scroll it starts (animated or not) has come to rest where `holds` says.
    const moved = async (key, holds, what) => {
      await press(driver, key);
      let last = null;
      await waitUntil(
        driver,
        async () => {
          const p = await place();
          const still = last !== null && p.top === last.top;
          last = p;
          if (!still) await driver.sleep(100);
          return still && holds(p);
        },
        10000,
        what,
      );
      return last;
    };

    const down = await moved(Key.ARROW_DOWN, (p) => p.top > 0, "Down scrolls the list");
    const paged = await moved(Key.PAGE_DOWN, (p) => p.top > down.top * 2, "Page Down scrolls it by a page");
    await moved(Key.ARROW_UP, (p) => p.top < paged.top, "Up scrolls it back a little");
    const end = await moved(Key.END, (p) => p.top >= p.end - 1 && p.oldestShown, "End shows the oldest entry");
    await moved(Key.PAGE_UP, (p) => p.top < end.top, "Page Up scrolls back");
    await moved(Key.HOME, (p) => p.top === 0, "Home goes back to the newest");
    assert.equal((await place()).page, start.page, "the page around the list stayed where it was");
  });

  it("keeps the focus inside the business card and gives it back to the button that opened it", async () => {
    const { driver } = session;
    await driver.get(`${ORIGIN}/galleries/${gallery.galleryId}`);
    await find(driver, byText("Lisible", "h1"), 30000);
    await tabTo(driver, (f) => f.name === "Gallery business card");
    await press(driver, Key.ENTER);
    await find(driver, By.css('[role="dialog"] img[alt="Business card"]'), 30000);

    const stops = [];
    for (let i = 0; i < 10; i++) {
      stops.push(await focused(driver));
      await press(driver, Key.TAB);
    }
    for (let i = 0; i < 10; i++) {
      await press(driver, Key.SHIFT, Key.TAB, Key.NULL);
      stops.push(await focused(driver));
    }
    assert.deepEqual(
      stops.filter((f) => !f.inside),
      [],
      "Tab left the card",
    );
    const names = new Set(stops.map((f) => f.name));
    for (const name of ["Cancel", "Copy link", "Print", "Save image"]) assert.ok(names.has(name), `${name} reached`);

    await press(driver, Key.ESCAPE);
    await waitUntil(driver, async () => (await driver.findElements(By.css('[role="dialog"]'))).length === 0, 10000);
    assert.equal((await focused(driver)).name, "Gallery business card", "the focus is back on its opener");

    // opened with the mouse and closed on its backdrop, the focus comes back all the same
    await click(driver, By.css('button[aria-label="Gallery business card"]'));
    await find(driver, By.css('[role="dialog"] img[alt="Business card"]'), 30000);
    await driver.actions().move({ x: 5, y: 5 }).click().perform();
    await waitUntil(driver, async () => (await driver.findElements(By.css('[role="dialog"]'))).length === 0, 10000);
    assert.equal((await focused(driver)).name, "Gallery business card", "the focus is back after the backdrop");
  });
});
