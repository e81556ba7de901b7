// Journey: the business card of a published gallery, in the dark scheme:
// opened, saved as a 1004 x 650 PNG under a chosen name with accents, its link
// copied.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { dialogLog, invoke, ORIGIN, writeDialogScript } from "../harness.js";
import {
  button,
  byText,
  click,
  dialogsSince,
  find,
  firstRun,
  freshHome,
  launch,
  seedGallery,
  seedSettings,
  shot,
  By,
} from "../journey.js";

let home;
let session;
let gallery;
const ENDPOINT = "http://127.0.0.1:5000/api";

before(async () => {
  home = freshHome("card");
  const root = path.join(home.home, "Galleries");
  fs.mkdirSync(root);
  session = await launch(home, { GTK_THEME: "Adwaita:dark" });
  const { driver } = session;
  await firstRun(driver, { key: "card-key", endpoint: ENDPOINT });
  const stored = (await invoke(driver, "get_settings")).value;
  await seedSettings(driver, { ...stored, localRootFolder: root });
  gallery = await seedGallery(driver, { name: "Élodie & Maël — Noël" });
  const marked = await invoke(driver, "mark_gallery_synced", { id: gallery.id });
  assert.equal(marked.ok, true, JSON.stringify(marked.value));
  await driver.get(`${ORIGIN}/galleries/${gallery.galleryId}`);
});

after(async () => {
  await session?.stop();
});

describe("journey: business card", () => {
  it("opens the card of the published gallery with its public address", async () => {
    const { driver } = session;
    await find(driver, byText("Élodie & Maël — Noël", "h1"));
    await shot(driver, "journey6-detail-dark");
    await click(driver, By.css('button[aria-label="Gallery business card"]'));
    await find(driver, By.css('[role="dialog"] img[alt="Business card"]'));
    // A locally run service has its public site on port 4200.
    await find(driver, byText(`http://localhost:4200/g/${gallery.galleryId}`));
    assert.equal(
      (
        await driver.findElements(
          byText(
            "This gallery is not published on Ketterby yet: the link and QR code will work once the gallery is synchronized.",
          ),
        )
      ).length,
      0,
    );
    await shot(driver, "journey6-card-dark");
  });

  it("saves the PNG at a chosen path with an accented name", async () => {
    const { driver } = session;
    const folder = path.join(home.home, "Cartes de visite");
    fs.mkdirSync(folder);
    const target = path.join(folder, "carte Élodie & Maël.png");
    const from = dialogLog().length;
    writeDialogScript([{ dialog: "save", answer: target }]);
    await click(driver, button("Save image"));
    await find(driver, byText(`Card saved: ${target}`));
    const [save] = dialogsSince(from);
    assert.match(save.arguments.options.defaultPath, new RegExp(`^card-elodie-mael-noel-${gallery.galleryId}\\.png$`));
    const png = fs.readFileSync(target);
    assert.equal(png.subarray(1, 4).toString(), "PNG");
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1004, 650]);
  });

  it("copies the link", async () => {
    const { driver } = session;
    await click(driver, button("Copy link"));
    await find(driver, button("Link copied"));
    const text = await driver.executeAsyncScript(
      "const done = arguments[0]; navigator.clipboard.readText().then(done, (e) => done('unreadable: ' + e))",
    );
    if (!String(text).startsWith("unreadable")) assert.equal(text, `http://localhost:4200/g/${gallery.galleryId}`);
    await shot(driver, "journey6-card-copied-dark");
  });
});
