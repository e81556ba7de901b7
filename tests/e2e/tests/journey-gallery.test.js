// Journey: one local gallery from its creation (all fields) through the
// import of five pictures of mixed formats with the watermark, a new cover, a
// deleted picture, an edit of name and price, and a reload at its address.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { dialogLog, ORIGIN, writeDialogScript } from "../harness.js";
import {
  button,
  byText,
  click,
  dialogsSince,
  find,
  freshHome,
  hoverClick,
  imageFormat,
  imageSize,
  launch,
  makePictures,
  navigate,
  near,
  pixel,
  readJsonFile,
  seedSettings,
  setValue,
  shot,
  type,
  waitUntil,
  By,
} from "../journey.js";

const BLUE = [0x20, 0x50, 0xc0];
const RED = [255, 0, 0];
// Source pictures: name, convert arguments, thumbnail size.
const SOURCES = {
  "a-summer.jpg": [
    ["-size", "1600x1200", "xc:#2050c0"],
    [800, 600],
  ],
  "B-PORTRAIT.JPEG": [
    ["-size", "1200x1600", "xc:#2050c0"],
    [600, 800],
  ],
  "c-alpha.png": [
    ["-size", "1000x1000", "xc:none", "-fill", "#2050c0", "-draw", "circle 500,500 500,50", "PNG32:"],
    [800, 800],
  ],
  "d-small.gif": [
    ["-size", "400x300", "xc:#2050c0"],
    [800, 600],
  ],
  "é-wide.webp": [
    ["-size", "2000x1000", "xc:#2050c0"],
    [800, 400],
  ],
};

let home;
let session;
let root;
let pictures;
let galleryId;

const cards = (driver) => driver.findElements(By.css('[data-testid="picture-card"]'));
const metadata = () => readJsonFile(path.join(root, galleryId, "metadata.json"));

async function loadedThumbnails(driver) {
  return driver.executeScript(
    `return Array.from(document.querySelectorAll('[data-testid="picture-card"] img'))
       .filter((i) => i.complete && i.naturalWidth > 0).map((i) => i.alt).sort()`,
  );
}

before(async () => {
  home = freshHome("gallery");
  root = path.join(home.home, "Galeries été 2026");
  fs.mkdirSync(root);
  const shots = path.join(home.home, "Shoot");
  const { "mark.png": mark } = makePictures(shots, {
    "mark.png": ["-size", "200x80", "xc:none", "-fill", "#ff0000", "-draw", "rectangle 10,10 190,70", "PNG32:"],
  });
  pictures = makePictures(shots, Object.fromEntries(Object.entries(SOURCES).map(([name, [args]]) => [name, args])));
  session = await launch(home);
  await seedSettings(session.driver, {
    apiKey: "gallery-key",
    localRootFolder: root,
    owner: { name: "Anna", companyName: "", address: "", email: "", logoPath: "", watermarkPath: mark },
  });
  await session.driver.get(`${ORIGIN}/`);
});

after(async () => {
  await session?.stop();
});

describe("journey: a gallery", () => {
  it("creates a gallery with all its fields", async () => {
    const { driver } = session;
    await navigate(driver, "Galleries");
    await click(driver, button("New Gallery"));
    await type(driver, By.id("gallery-name"), "Mariage Léa & Tom");
    await type(driver, By.id("gallery-description"), "Château de Brézé, 21 juin");
    await setValue(driver, By.id("gallery-date"), "2026-06-21");
    await click(driver, By.id("gallery-public"));
    await type(driver, By.id("gallery-password"), "brézé2026");
    await click(driver, By.id("gallery-sync"));
    await type(driver, By.id("gallery-price"), "12.5");
    await shot(driver, "journey3-create-dialog");
    await click(driver, button("Create Gallery"));

    await find(driver, byText("Mariage Léa & Tom", "h1"));
    galleryId = (await driver.getCurrentUrl()).split("/").at(-1);
    assert.match(galleryId, /^[0-9A-Za-z]{12}$/);
    const record = metadata();
    assert.equal(record.description, "Château de Brézé, 21 juin");
    assert.match(record.galleryDate, /^2026-06-21/);
    assert.equal(record.isPublic, false);
    assert.equal(record.hasPassword, true);
    assert.equal(record.shouldSync, true);
    assert.equal(record.defaultPicturePrice, 12.5);
    await shot(driver, "journey3-empty-gallery");
  });

  it("imports five pictures of mixed formats with watermarked thumbnails", async () => {
    const { driver } = session;
    const from = dialogLog().length;
    writeDialogScript([{ dialog: "open", answer: Object.values(pictures) }]);
    await click(driver, button("Add Photos"));
    await waitUntil(driver, async () => (await loadedThumbnails(driver)).length === 5, 30000, "five thumbnails");
    const [open] = dialogsSince(from);
    assert.equal(open.arguments.options.multiple, true);
    assert.deepEqual(await loadedThumbnails(driver), Object.keys(SOURCES).sort());
    await shot(driver, "journey3-five-thumbnails");

    const thumbs = path.join(root, galleryId, "thumbnails");
    const formats = { jpg: "JPEG", jpeg: "JPEG", png: "PNG", gif: "GIF", webp: "WEBP" };
    for (const [name, [, size]] of Object.entries(SOURCES)) {
      assert.deepEqual(imageSize(path.join(thumbs, name)), size, name);
      assert.equal(imageFormat(path.join(thumbs, name)), formats[name.split(".").pop().toLowerCase()], name);
      assert.ok(fs.existsSync(path.join(root, galleryId, "originals", name)), name);
    }
    // 800 x 600: the 200 x 80 watermark at (560, 490), its red inside from (10, 10) on.
    const thumb = path.join(thumbs, "a-summer.jpg");
    assert.ok(near(pixel(thumb, 660, 530), RED), `watermark pixel ${pixel(thumb, 660, 530)}`);
    assert.ok(near(pixel(thumb, 100, 100), BLUE), "picture pixel");
    assert.ok(near(pixel(thumb, 555, 530), BLUE), "left of the watermark");
    // The transparent picture keeps its alpha outside the circle.
    const alpha = path.join(thumbs, "c-alpha.png");
    assert.ok(fs.statSync(thumb).size < fs.statSync(pictures["a-summer.jpg"]).size * 4);
    assert.match(fs.readFileSync(alpha).subarray(25, 26).toString("hex"), /^0[46]$/, "PNG with alpha");
    assert.equal(metadata().thumbnailUrl, "thumbnails/a-summer.jpg");
  });

  it("sets another cover", async () => {
    const { driver } = session;
    const card = (await cards(driver))[3];
    const name = await card.findElement(By.css("img")).getAttribute("alt");
    await hoverClick(driver, card, "Set Cover");
    await waitUntil(driver, async () => metadata().thumbnailUrl === `thumbnails/${name}`, 10000, "cover");
    await shot(driver, "journey3-cover-hover");
    await navigate(driver, "Dashboard");
    await waitUntil(driver, async () =>
      driver.executeScript(
        `return Array.from(document.querySelectorAll('[data-testid="recent-gallery"] img')).some((i) => i.complete && i.naturalWidth > 0)`,
      ),
    );
    await shot(driver, "journey3-dashboard-cover");
    await driver.navigate().back();
    await find(driver, byText("Mariage Léa & Tom", "h1"));
  });

  it("deletes one picture after the yes/no question", async () => {
    const { driver } = session;
    await waitUntil(driver, async () => (await loadedThumbnails(driver)).length === 5);
    const from = dialogLog().length;
    writeDialogScript([{ dialog: "ask", answer: true }]);
    const card = (await cards(driver))[1];
    const name = await card.findElement(By.css("img")).getAttribute("alt");
    await hoverClick(driver, card, "Delete");
    await waitUntil(driver, async () => (await cards(driver)).length === 4, 10000, "four pictures");
    const [ask] = dialogsSince(from);
    assert.equal(ask.arguments.message, "Are you sure you want to delete this picture?");
    assert.equal(fs.existsSync(path.join(root, galleryId, "originals", name)), false);
    assert.equal(fs.existsSync(path.join(root, galleryId, "thumbnails", name)), false);
    await find(driver, byText("4 photos", "span"));
  });

  it("edits the name and the price and reloads the page at its address", async () => {
    const { driver } = session;
    await click(driver, By.css('button[aria-label="Gallery Settings"]'));
    await type(driver, By.id("gallery-name"), "Mariage Léa & Tom — sélection");
    await type(driver, By.id("gallery-price"), "15");
    await shot(driver, "journey3-edit-dialog");
    await click(driver, button("Save Changes"));
    await find(driver, byText("Mariage Léa & Tom — sélection", "h1"));
    const record = metadata();
    assert.equal(record.name, "Mariage Léa & Tom — sélection");
    assert.equal(record.defaultPicturePrice, 15);
    assert.equal(record.description, "Château de Brézé, 21 juin");

    await driver.navigate().refresh();
    await find(driver, byText("Mariage Léa & Tom — sélection", "h1"));
    assert.equal(await driver.getCurrentUrl(), `${ORIGIN}/galleries/${galleryId}`);
    await waitUntil(
      driver,
      async () => (await loadedThumbnails(driver)).length === 4,
      15000,
      "four thumbnails after reload",
    );
    await shot(driver, "journey3-after-reload");
  });

  it("deletes the gallery from its settings after the yes/no question", async () => {
    const { driver } = session;
    const from = dialogLog().length;
    writeDialogScript([
      { dialog: "ask", answer: false },
      { dialog: "ask", answer: true },
    ]);
    await click(driver, By.css('button[aria-label="Gallery Settings"]'));
    await click(driver, button("Delete Gallery"));
    await waitUntil(
      driver,
      async () => dialogsSince(from).some((d) => d.dialog === "ask"),
      30000,
      "the first question",
    );
    assert.ok(fs.existsSync(path.join(root, galleryId)), "a No keeps the gallery");
    // a click within the double-click time after the answer would count as the rest of the first
    await driver.sleep(800);
    await click(driver, button("Delete Gallery"));
    await find(driver, byText("No galleries found", "h3"));
    assert.equal(new URL(await driver.getCurrentUrl()).pathname, "/galleries");
    assert.equal(fs.existsSync(path.join(root, galleryId)), false);
    const asks = dialogsSince(from).filter((d) => d.dialog === "ask");
    assert.equal(asks.length, 2);
    assert.equal(
      asks[0].arguments.message,
      "Are you sure you want to delete this gallery? This action cannot be undone.",
    );
    await shot(driver, "journey3-deleted");
  });
});
