// Journey: double clicks as people make them, back to back and 100 ms apart,
// with the question answered at once: one gallery per Create, one question per
// Delete, one picture per Delete or Set Cover, and it is the picture clicked.
// Then a gallery of 2,000 pictures scrolled to its end and back, where a
// picture chosen near the end is the one deleted. Last, Create, Save and Delete
// Gallery on a machine kept busy beside the window: the second click never
// reaches what the closing dialog uncovers.
import { after, afterEach, before, beforeEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { dialogLog, invoke, ORIGIN, programPid, writeDialogScript } from "../harness.js";
import {
  button,
  byText,
  click,
  dialogsSince,
  find,
  freshHome,
  launch,
  readJsonFile,
  seedGallery,
  seedSettings,
  type,
  waitUntil,
  By,
  until,
} from "../journey.js";

const TRIES = 8;
// Even tries click twice back to back, odd ones 100 ms apart.
const gapOf = (attempt) => (attempt % 2 === 0 ? 0 : 100);

let home;
let session;
let root;
let picture;

// Counts the commands the page sends from now on (until it is loaded again).
async function countCommands(driver) {
  await driver.executeScript(`
    if (!window.__sent) {
      window.__sent = [];
      window.__clicks = [];
      // Each press, on the window ahead of anything the page listens with: a press
      // the page drops at its start makes no click event at all.
      window.addEventListener("pointerdown", (e) => window.__clicks.push([e.detail, Math.round(e.timeStamp)]), true);
      // Where each click that reaches the page's elements lands: in a dialog or on the page.
      window.__landed = [];
      document.body.addEventListener("click", (e) => window.__landed.push(e.target.closest("dialog, [role=dialog]") ? "dialog" : "page"), true);
      const send = window.fetch;
      window.fetch = (input, init) => {
        const m = /\\/ipc\\/([^?]*)/.exec(String(input));
        if (m) window.__sent.push(decodeURIComponent(m[1]));
        return send(input, init);
      };
    }
    window.__sent.length = 0;
    window.__clicks.length = 0;
    window.__landed.length = 0;`);
}
const sent = async (driver, cmd) =>
  (await driver.executeScript("return window.__sent")).filter((c) => c === cmd).length;

// Two clicks where the pointer stands over `el`, `gap` ms apart, as a mouse makes them.
async function doubleClick(driver, el, gap) {
  // a control still disabled (the page loading) would take neither click
  await driver.wait(until.elementIsEnabled(el), 60000);
  await driver.executeScript("window.__clicks.length = 0; window.__landed.length = 0");
  let actions = driver.actions().move({ origin: el }).click();
  if (gap > 0) actions = actions.pause(gap);
  await actions.click().perform();
}

// Whether the page saw the two clicks within the double-click time. On a loaded
// machine the driver may deliver them further apart: they are then two clicks,
// and only what holds for two clicks is checked.
const DOUBLE_CLICK_MS = 400;
async function sawDoubleClick(driver, what) {
  const clicks = await driver.executeScript("return window.__clicks");
  const apart = clicks.length === 2 ? clicks[1][1] - clicks[0][1] : Infinity;
  if (apart < DOUBLE_CLICK_MS) return true;
  const how = clicks.length === 2 ? `two clicks ${apart} ms apart` : `${clicks.length} click(s)`;
  console.log(`${what}: the page saw ${how}, not one double click`);
  return false;
}

// Everything the page still does for the clicks (command, re-read, page change) is over.
async function settle(driver) {
  await driver.sleep(600);
  await waitUntil(driver, async () =>
    driver.executeScript(
      `return !document.querySelector(".animate-spin") && !/Creating|Saving/.test(document.body.innerText)`,
    ),
  );
}

const galleryFolders = () => fs.readdirSync(root).filter((n) => fs.existsSync(path.join(root, n, "metadata.json")));
const recordOf = (galleryId) => readJsonFile(path.join(root, galleryId, "metadata.json"));
const pictureName = (i) => `p${String(i).padStart(4, "0")}.jpg`;

// A gallery of `count` pictures put on disk directly: links to one original and one thumbnail.
async function galleryOnDisk(driver, name, count) {
  const g = await seedGallery(driver, { name, shouldSync: false });
  for (let i = 0; i < count; i++) {
    fs.linkSync(picture.original, path.join(root, g.galleryId, "originals", pictureName(i)));
    fs.linkSync(picture.thumbnail, path.join(root, g.galleryId, "thumbnails", pictureName(i)));
  }
  return g;
}

const cardOf = (name) => By.xpath(`//div[@data-testid="picture-card"][.//span[@title="${name}"]]`);
const shownNames = (driver) =>
  driver.executeScript(
    `return Array.from(document.querySelectorAll('[data-testid="picture-card"] span[title]')).map((s) => s.title)`,
  );

// The card of `name` scrolled to the middle and hovered, and its button `label`.
async function overlayButton(driver, name, label) {
  const card = await find(driver, cardOf(name));
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", card);
  await driver.sleep(300);
  // the grid may have laid itself out again meanwhile: the card is looked up anew
  const shown = await find(driver, cardOf(name));
  await driver.actions().move({ origin: shown }).perform();
  await driver.sleep(400);
  return shown.findElement(By.xpath(`.//button[normalize-space(.)="${label}"]`));
}

before(async () => {
  home = freshHome("clicks");
  root = path.join(home.home, "Galleries");
  fs.mkdirSync(root);
  const files = path.join(home.home, "files");
  fs.mkdirSync(files);
  picture = {
    original: path.join(files, "original.jpg"),
    thumbnail: path.join(files, "thumbnail.jpg"),
  };
  execFileSync("convert", ["-size", "64x48", "xc:#2050c0", picture.original]);
  execFileSync("convert", ["-size", "800x600", "plasma:", "-quality", "80", picture.thumbnail]);
  session = await launch(home);
  await seedSettings(session.driver, {
    apiKey: "clicks-key",
    localRootFolder: root,
  });
});

after(async () => {
  await session?.stop();
});

describe("journey: one click, one effect", () => {
  // Tries in which the page saw one double click; each test needs some.
  let doubles;
  const seen = async (driver, what) => {
    const double = await sawDoubleClick(driver, what);
    if (double) doubles += 1;
    return double;
  };
  beforeEach(() => {
    doubles = 0;
  });
  afterEach(() => {
    assert.ok(doubles > 0, "no try reached the page as a double click");
  });

  it("makes one gallery for each double click on Create Gallery", async () => {
    const { driver } = session;
    for (let attempt = 0; attempt < TRIES; attempt++) {
      const name = `Twice ${attempt}`;
      await driver.get(`${ORIGIN}/galleries`);
      await countCommands(driver);
      await click(driver, button("New Gallery"));
      await type(driver, By.id("gallery-name"), name);
      await doubleClick(driver, await find(driver, button("Create Gallery")), gapOf(attempt));
      await find(driver, byText(name, "h1"), 30000);
      await settle(driver);
      await seen(driver, `Create, try ${attempt}`);
      // held until the dialog is gone: one gallery even for clicks further apart
      assert.equal(await sent(driver, "create_gallery"), 1, `try ${attempt}`);
      const named = galleryFolders().filter((g) => recordOf(g).name === name);
      assert.equal(named.length, 1, `try ${attempt}: galleries named ${name}`);
    }
    assert.equal(galleryFolders().length, TRIES);
  });

  it("asks one question for each double click on Delete Gallery, answered no or yes", async () => {
    const { driver } = session;
    for (let attempt = 0; attempt < TRIES; attempt++) {
      const [galleryId] = galleryFolders().sort();
      const before = galleryFolders().length;
      const yes = attempt % 4 >= 2;
      await driver.get(`${ORIGIN}/galleries/${galleryId}`);
      await countCommands(driver);
      await click(driver, By.css('button[aria-label="Gallery Settings"]'));
      const from = dialogLog().length;
      // one answer: a second question would fail, which counts as no
      writeDialogScript([{ dialog: "ask", answer: yes }]);
      await doubleClick(driver, await find(driver, button("Delete Gallery")), gapOf(attempt));
      await settle(driver);
      const asks = dialogsSince(from).filter((d) => d.dialog === "ask").length;
      // after a yes the dialog is gone: one question even for clicks further apart
      if ((await seen(driver, `Delete Gallery, try ${attempt}`)) || yes) assert.equal(asks, 1, `try ${attempt}`);
      assert.equal(await sent(driver, "delete_gallery"), yes ? 1 : 0, `try ${attempt}`);
      assert.equal(galleryFolders().length, yes ? before - 1 : before, `try ${attempt}: galleries`);
      assert.equal(fs.existsSync(path.join(root, galleryId)), !yes, `try ${attempt}: the gallery clicked`);
    }
  });

  it("deletes one picture, the one clicked, for each double click on its Delete", async () => {
    const { driver } = session;
    const g = await galleryOnDisk(driver, "Twelve", 12);
    await driver.get(`${ORIGIN}/galleries/${g.galleryId}`);
    await find(driver, byText("12 photos", "span"));
    for (let attempt = 0; attempt < TRIES; attempt++) {
      const names = await shownNames(driver);
      const chosen = names[1];
      await countCommands(driver);
      const from = dialogLog().length;
      writeDialogScript([{ dialog: "ask", answer: true }]);
      await doubleClick(driver, await overlayButton(driver, chosen, "Delete"), gapOf(attempt));
      await find(driver, byText(`${names.length - 1} photos`, "span"));
      await settle(driver);
      if (await seen(driver, `Delete, try ${attempt}`)) {
        assert.equal(dialogsSince(from).filter((d) => d.dialog === "ask").length, 1, `try ${attempt}: questions`);
      }
      assert.equal(await sent(driver, "delete_picture"), 1, `try ${attempt}`);
      const left = fs.readdirSync(path.join(root, g.galleryId, "originals")).sort();
      assert.deepEqual(left, names.filter((n) => n !== chosen).sort(), `try ${attempt}: ${chosen} and only it is gone`);
      assert.deepEqual((await shownNames(driver)).sort(), left);
    }
  });

  it("sets one cover, the picture clicked, for each double click on its Set Cover", async () => {
    const { driver } = session;
    const [galleryId] = galleryFolders().filter((id) => recordOf(id).name === "Twelve");
    for (let attempt = 0; attempt < TRIES; attempt++) {
      const names = await shownNames(driver);
      const chosen = names[attempt % names.length];
      await countCommands(driver);
      await doubleClick(driver, await overlayButton(driver, chosen, "Set Cover"), gapOf(attempt));
      await waitUntil(driver, async () => recordOf(galleryId).thumbnailUrl === `thumbnails/${chosen}`, 10000, "cover");
      await settle(driver);
      if (await seen(driver, `Set Cover, try ${attempt}`)) {
        assert.equal(await sent(driver, "set_gallery_thumbnail"), 1, `try ${attempt}`);
      }
      assert.equal(recordOf(galleryId).thumbnailUrl, `thumbnails/${chosen}`, `try ${attempt}`);
    }
  });
});

// The web process's resident memory, in MiB.
function webProcessMemory() {
  const program = programPid(session.server);
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid !== program || !fs.readFileSync(`/proc/${entry}/comm`, "utf8").startsWith("WebKitWebProces")) continue;
      return Math.round(Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${entry}/status`, "utf8"))[1]) / 1024);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

describe("journey: a gallery of 2,000 pictures", () => {
  let gallery;

  // Scrolls the main area to `where` ("end" or "top") and waits until the pictures in view are shown.
  async function scrollAndShow(driver, where) {
    await driver.executeScript(
      `const m = document.querySelector("main"); m.scrollTop = arguments[0] === "end" ? m.scrollHeight : 0;`,
      where,
    );
    await waitUntil(
      driver,
      async () =>
        driver.executeScript(`
          const m = document.querySelector("main").getBoundingClientRect();
          const inView = Array.from(document.querySelectorAll('[data-testid="picture-card"] img, [data-testid="picture-card"] [data-testid="image-placeholder"]'))
            .filter((i) => { const r = i.getBoundingClientRect(); return r.bottom > m.top && r.top < m.bottom; });
          return inView.length > 0 && inView.every((i) => i.tagName === "IMG" && i.complete && i.naturalWidth > 0);`),
      30000,
      `pictures shown at the ${where}`,
    );
  }

  // The pictures in the order the folder lists them, which is the grid's.
  let listing;

  before(async () => {
    gallery = await galleryOnDisk(session.driver, "Two thousand", 2000);
    const r = await invoke(session.driver, "get_gallery", {
      id: gallery.galleryId,
    });
    listing = r.value.pictures.map((p) => p.originalFileName);
  });

  it("scrolls to the end and back ten times", async () => {
    const { driver } = session;
    await driver.get(`${ORIGIN}/galleries/${gallery.galleryId}`);
    await find(driver, byText("2000 photos", "span"), 30000);
    const memory = [];
    for (let round = 0; round < 10; round++) {
      await scrollAndShow(driver, "end");
      assert.ok((await shownNames(driver)).includes(listing.at(-1)), `round ${round}: the last picture`);
      await scrollAndShow(driver, "top");
      assert.ok((await shownNames(driver)).includes(listing[0]), `round ${round}: the first picture`);
      memory.push(webProcessMemory());
    }
    console.log(`web process after each round (MiB): ${memory.join(" ")}`);
  });

  it("deletes the picture chosen near the end: disk, record and grid agree", async () => {
    const { driver } = session;
    const chosen = listing[1995];
    const neighbours = [listing[1994], listing[1996]];
    for (const fileName of [chosen, ...neighbours]) {
      const r = await invoke(driver, "mark_picture_synced", {
        galleryId: gallery.galleryId,
        fileName,
      });
      assert.ok(r.ok, JSON.stringify(r.value));
    }
    await driver.get(`${ORIGIN}/galleries/${gallery.galleryId}`);
    await find(driver, byText("2000 photos", "span"), 30000);
    await scrollAndShow(driver, "end");
    const from = dialogLog().length;
    writeDialogScript([{ dialog: "ask", answer: true }]);
    await (await overlayButton(driver, chosen, "Delete")).click();
    await find(driver, byText("1999 photos", "span"), 30000);
    await settle(driver);

    assert.equal(dialogsSince(from).filter((d) => d.dialog === "ask").length, 1);
    const originals = new Set(fs.readdirSync(path.join(root, gallery.galleryId, "originals")));
    const thumbnails = new Set(fs.readdirSync(path.join(root, gallery.galleryId, "thumbnails")));
    assert.equal(originals.size, 1999);
    assert.equal(originals.has(chosen) || thumbnails.has(chosen), false);
    for (const n of neighbours) assert.ok(originals.has(n) && thumbnails.has(n), n);
    assert.deepEqual(recordOf(gallery.galleryId).syncedPictures.sort(), [...neighbours].sort());
    await scrollAndShow(driver, "end");
    const shown = await shownNames(driver);
    assert.ok(!shown.includes(chosen), "the grid no longer shows it");
    for (const n of neighbours) assert.ok(shown.includes(n), `the grid shows ${n}`);
  });
});

// Busy loops beside the window, one per core, niced so that the machine keeps answering.
function startBurners() {
  return os.cpus().map(() =>
    spawn("nice", ["-n", "10", process.execPath, "-e", "for (;;) {}"], {
      stdio: "ignore",
    }),
  );
}

// The commands that change something, counted since countCommands.
const CHANGES = ["create_gallery", "update_gallery", "delete_gallery", "delete_picture", "set_gallery_thumbnail"];
async function changes(driver) {
  const all = await driver.executeScript("return window.__sent");
  return Object.fromEntries(CHANGES.map((c) => [c, all.filter((s) => s === c).length]).filter(([, n]) => n > 0));
}

const pathOf = async (driver) => new URL(await driver.getCurrentUrl()).pathname;

describe("journey: double clicks on a busy machine", () => {
  let burners = [];
  let doubles;
  // Gallery folders copied on disk from one record, so that cards fill the list under the dialogs.
  const copies = [];

  before(async () => {
    const [model] = galleryFolders().filter((id) => recordOf(id).name === "Twelve");
    const record = recordOf(model);
    for (let i = 0; i < 40; i++) {
      const id = `BUSY${String(i).padStart(8, "0")}`;
      fs.mkdirSync(path.join(root, id, "originals"), { recursive: true });
      fs.mkdirSync(path.join(root, id, "thumbnails"));
      fs.writeFileSync(
        path.join(root, id, "metadata.json"),
        JSON.stringify({ ...record, id, galleryId: id, name: `Busy ${i}`, thumbnailUrl: null }),
      );
      copies.push(id);
    }
    burners = startBurners();
  });

  after(() => {
    for (const b of burners) b.kill("SIGKILL");
  });

  beforeEach(() => {
    doubles = 0;
  });
  afterEach(() => {
    assert.ok(doubles > 0, "no try reached the page as a double click");
  });

  // For a double click: no click of it reached the page the dialog uncovered. Answers
  // whether the page saw one (two clicks far apart are two intents: the second may
  // go wherever it falls).
  const checkDouble = async (driver, what) => {
    if (!(await sawDoubleClick(driver, what))) return false;
    doubles += 1;
    const landed = await driver.executeScript("return window.__landed");
    assert.deepEqual(
      landed.filter((l) => l !== "dialog"),
      [],
      `${what}: clicks landed ${landed}`,
    );
    return true;
  };

  // The gallery page of `galleryId` with its settings dialog open.
  async function openSettings(driver, galleryId) {
    await driver.get(`${ORIGIN}/galleries/${galleryId}`);
    await find(driver, By.css("h1"), 30000);
    await countCommands(driver);
    await click(driver, By.css('button[aria-label="Gallery Settings"]'), 30000);
    await find(driver, By.css("dialog[open]"), 30000);
  }

  it("opens the gallery made by a double click on Create, with the list under the dialog", async () => {
    const { driver } = session;
    for (let attempt = 0; attempt < TRIES; attempt++) {
      const name = `Busy new ${attempt}`;
      await driver.get(`${ORIGIN}/galleries`);
      await find(driver, By.css("[data-testid=gallery-card]"), 30000);
      await countCommands(driver);
      await click(driver, button("New Gallery"), 30000);
      await type(driver, By.id("gallery-name"), name);
      await doubleClick(driver, await find(driver, button("Create Gallery")), gapOf(attempt));
      let made = [];
      await waitUntil(
        driver,
        async () => {
          made = galleryFolders().filter((g) => recordOf(g).name === name);
          return made.length > 0 && (await pathOf(driver)) !== "/galleries";
        },
        30000,
        "created and left the list",
      );
      await settle(driver);
      assert.deepEqual(await changes(driver), { create_gallery: 1 }, `try ${attempt}`);
      assert.equal(made.length, 1, `try ${attempt}: galleries named ${name}`);
      if (await checkDouble(driver, `Create, try ${attempt}`)) {
        assert.equal(await pathOf(driver), `/galleries/${made[0]}`, `try ${attempt}: the page shown`);
        await find(driver, byText(name, "h1"));
      }
    }
  });

  it("stays on the gallery saved by a double click on Save Changes", async () => {
    const { driver } = session;
    const [galleryId] = galleryFolders().filter((id) => recordOf(id).name === "Twelve");
    for (let attempt = 0; attempt < TRIES; attempt++) {
      await openSettings(driver, galleryId);
      const from = dialogLog().length;
      await type(driver, By.id("gallery-description"), `Saved ${attempt}`);
      await doubleClick(driver, await find(driver, button("Save Changes")), gapOf(attempt));
      await waitUntil(driver, async () => recordOf(galleryId).description === `Saved ${attempt}`, 30000, "saved");
      await settle(driver);
      if (await checkDouble(driver, `Save, try ${attempt}`)) {
        assert.deepEqual(await changes(driver), { update_gallery: 1 }, `try ${attempt}`);
        assert.equal(dialogsSince(from).length, 0, `try ${attempt}: questions and choosers`);
        assert.equal(await pathOf(driver), `/galleries/${galleryId}`, `try ${attempt}: the page shown`);
        await find(driver, byText(`Saved ${attempt}`, "p"));
      } else {
        assert.equal((await changes(driver)).update_gallery, 1, `try ${attempt}`);
      }
    }
  });

  it("shows the gallery list after a double click on Delete Gallery answered yes", async () => {
    const { driver } = session;
    for (let attempt = 0; attempt < TRIES; attempt++) {
      const galleryId = copies[attempt];
      await openSettings(driver, galleryId);
      const from = dialogLog().length;
      writeDialogScript([{ dialog: "ask", answer: true }]);
      await doubleClick(driver, await find(driver, button("Delete Gallery")), gapOf(attempt));
      await waitUntil(driver, async () => !fs.existsSync(path.join(root, galleryId)), 30000, "deleted");
      await find(driver, By.css("[data-testid=gallery-card]"), 30000);
      await settle(driver);
      assert.deepEqual(await changes(driver), { delete_gallery: 1 }, `try ${attempt}`);
      // after the yes the dialog is gone: one question even for clicks further apart
      assert.equal(dialogsSince(from).filter((d) => d.dialog === "ask").length, 1, `try ${attempt}: questions`);
      if (await checkDouble(driver, `Delete Gallery, try ${attempt}`)) {
        assert.equal(await pathOf(driver), "/galleries", `try ${attempt}: the page shown`);
      }
      assert.ok(
        copies.slice(attempt + 1).every((id) => fs.existsSync(path.join(root, id))),
        `try ${attempt}: only the gallery acted on is gone`,
      );
    }
  });
});
