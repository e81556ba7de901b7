// Journey: the settings page after the first start: root folder and watermark
// chosen in the (scripted) dialogs, saved, the watermark copy shown, a second
// watermark saved over the first; then the interface switched to French, which
// a restart keeps.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { createOnlineFake } from "../../fakes/online.mjs";
import { dialogLog, writeDialogScript } from "../harness.js";
import {
  button,
  byText,
  click,
  dialogsSince,
  find,
  findInView,
  firstRun,
  freshHome,
  launch,
  makePictures,
  navigate,
  near,
  pixel,
  shot,
  storedSettings,
  waitUntil,
  type,
  By,
} from "../journey.js";

let online;
let home;
let session;

before(async () => {
  online = createOnlineFake();
  await online.start();
  online.state.formats = [{ id: 1, name: "Digital photo", price: 5, isDigital: true, sortOrder: 1 }];
  home = freshHome("settings");
});

after(async () => {
  await session?.stop();
  await online.stop();
});

describe("journey: settings", () => {
  it("saves the chosen root folder and watermark and shows the configuration folder's copy", async () => {
    session = await launch(home);
    const { driver } = session;
    await firstRun(driver, { key: "settings-key", endpoint: online.url });
    await navigate(driver, "Settings");
    await find(driver, byText("Settings", "h1"));
    // a record still coming in (the first run's save) sets the form again: let it land first
    await waitUntil(driver, async () => {
      const save = await driver.findElements(button("Save Settings"));
      return save.length === 1 && save[0].isEnabled();
    });

    const root = path.join(home.home, "Pictures", "Galleries");
    fs.mkdirSync(root, { recursive: true });
    const { "mark.png": mark } = makePictures(path.join(home.home, "Pictures"), {
      "mark.png": [
        "-size",
        "200x80",
        "xc:none",
        "-fill",
        "rgba(255,0,0,0.8)",
        "-draw",
        "rectangle 10,10 190,70",
        "PNG32:",
      ],
    });

    const from = dialogLog().length;
    writeDialogScript([
      { dialog: "open", answer: root },
      { dialog: "open", answer: mark },
      { dialog: "message", answer: null },
    ]);
    await click(driver, button("Browse"));
    await waitUntil(
      driver,
      async () => (await driver.findElement(By.id("settings-root-folder")).getAttribute("value")) === root,
    );
    await click(driver, button("Select Watermark"));
    await findInView(
      driver,
      '[data-testid="watermark-preview"]',
      By.css('[data-testid="watermark-preview"] img[alt="Watermark"]'),
    );
    await click(driver, button("Save Settings"));

    await waitUntil(driver, async () => dialogsSince(from).some((d) => d.dialog === "message"), 15000, "no alert");
    const [folder, watermark, message] = dialogsSince(from);
    assert.equal(folder.arguments.options.directory, true);
    assert.equal(folder.arguments.options.title, "Select Local Root Folder");
    assert.deepEqual(watermark.arguments.options.filters, [{ name: "Images", extensions: ["png", "jpg", "jpeg"] }]);
    assert.equal(message.arguments.message, "Settings saved successfully!");

    const copy = path.join(home.appConfig, "watermark.png");
    const stored = storedSettings(home);
    assert.equal(stored.localRootFolder, root);
    assert.equal(stored.owner.watermarkPath, copy);
    assert.deepEqual(fs.readFileSync(copy), fs.readFileSync(mark));

    // The preview now reads the copy: the chosen file may go away.
    fs.rmSync(mark);
    await driver.navigate().refresh();
    await find(driver, byText("Settings", "h1"));
    const preview = await findInView(
      driver,
      '[data-testid="watermark-preview"]',
      By.css('[data-testid="watermark-preview"] img[alt="Watermark"]'),
    );
    await waitUntil(
      driver,
      async () => (await driver.executeScript("return arguments[0].naturalWidth", preview)) === 200,
    );
    await driver.executeScript(
      "document.querySelector('[data-testid=\"watermark-preview\"]').scrollIntoView({ block: 'center' })",
    );
    await shot(driver, "journey2-settings-saved");
  });

  it("marks a picture imported right away with the copied watermark", async () => {
    const { driver } = session;
    const root = storedSettings(home).localRootFolder;
    const { "portrait.png": picture } = makePictures(path.join(home.home, "Pictures"), {
      "portrait.png": ["-size", "1600x1200", "xc:#2050c0"],
    });
    await navigate(driver, "Galleries");
    await click(driver, button("New Gallery"));
    await type(driver, By.id("gallery-name"), "Premier essai");
    await click(driver, button("Create Gallery"));
    await find(driver, byText("Premier essai", "h1"));
    const id = (await driver.getCurrentUrl()).split("/").at(-1);
    writeDialogScript([{ dialog: "open", answer: [picture] }]);
    await click(driver, button("Add Photos"));
    await waitUntil(
      driver,
      async () =>
        driver.executeScript(
          `return Array.from(document.querySelectorAll('[data-testid="picture-card"] img')).some((i) => i.complete && i.naturalWidth > 0)`,
        ),
      30000,
      "thumbnail shown",
    );
    // 800 x 600 with the 200 x 80 watermark at (560, 490); its red inside, 80 % opaque
    // over the blue, starts 10 px in.
    const thumb = path.join(root, id, "thumbnails", "portrait.png");
    assert.ok(near(pixel(thumb, 660, 530), [210, 16, 38], 3), `watermark pixel ${pixel(thumb, 660, 530)}`);
    assert.ok(near(pixel(thumb, 555, 530), [0x20, 0x50, 0xc0], 3), "beside the watermark");
    await shot(driver, "journey2-first-import");
    await navigate(driver, "Settings");
    await find(driver, byText("Settings", "h1"));
  });

  it("shows the copy of a second watermark right after its save and when the page comes back", async () => {
    const { driver } = session;
    const copy = path.join(home.appConfig, "watermark.png");
    const { "mark-small.png": second } = makePictures(path.join(home.home, "Pictures"), {
      "mark-small.png": ["-size", "120x48", "xc:rgba(0,0,255,0.8)", "PNG32:"],
    });
    const box = '[data-testid="watermark-preview"]';
    const img = By.css(`${box} img[alt="Watermark"]`);
    // The preview's picture once one other than `before` (an object address) is shown: its address and natural width.
    const shownAfter = async (before) => {
      let shown;
      await waitUntil(
        driver,
        async () => {
          shown = await driver.executeScript(
            `const img = document.querySelector(arguments[0]);
             return img && img.complete && img.naturalWidth > 0 && img.src !== arguments[1]
               ? { src: img.src, width: img.naturalWidth } : null;`,
            `${box} img[alt="Watermark"]`,
            before,
          );
          return shown !== null;
        },
        30000,
        "the preview shows a picture",
      );
      return shown;
    };

    await findInView(driver, box, img);
    // The first save's copy, read when the page came back.
    const first = await shownAfter("");
    assert.equal(first.width, 200);

    const from = dialogLog().length;
    writeDialogScript([
      { dialog: "open", answer: second },
      { dialog: "message", answer: null },
    ]);
    await click(driver, button("Select Watermark"));
    const chosen = await shownAfter(first.src);
    assert.equal(chosen.width, 120);
    await click(driver, button("Save Settings"));
    await waitUntil(driver, async () => dialogsSince(from).some((d) => d.dialog === "message"), 15000, "no alert");
    assert.equal(storedSettings(home).owner.watermarkPath, copy);
    assert.deepEqual(fs.readFileSync(copy), fs.readFileSync(second));
    assert.equal((await shownAfter(chosen.src)).width, 120, "the preview right after the save");

    await navigate(driver, "Galleries");
    await find(driver, byText("Galleries", "h1"));
    await navigate(driver, "Settings");
    await find(driver, byText("Settings", "h1"));
    await findInView(driver, box, img);
    assert.equal((await shownAfter("")).width, 120, "the preview after coming back");
    await shot(driver, "journey2-settings-second-watermark");
  });

  it("adds a format to the list kept by the online service", async () => {
    const { driver } = session;
    const rows = By.css('[data-testid="format-row"]');
    await waitUntil(driver, async () => (await driver.findElements(rows)).length === 1, 15000, "the stored format");
    await click(driver, button("Add a format"));
    await waitUntil(driver, async () => (await driver.findElements(rows)).length === 2);
    const added = (await driver.findElements(rows))[1];
    await added.findElement(By.css('input[aria-label="Format"]')).sendKeys("Tirage 20×30 cm");
    const price = added.findElement(By.css('input[aria-label="Price"]'));
    await price.clear();
    await price.sendKeys("12.5");
    await click(driver, button("Save the formats"));
    await find(driver, byText("Formats saved"));
    const put = online.requests.filter((r) => r.method === "PUT").at(-1);
    assert.equal(put.headers.apikey, "settings-key");
    assert.deepEqual(
      put.json.map(({ name, price: p, isDigital, sortOrder }) => [name, p, isDigital, sortOrder]),
      [
        ["Digital photo", 5, true, 0],
        ["Tirage 20×30 cm", 12.5, false, 1],
      ],
    );
    await driver.executeScript(
      "document.querySelector('[data-testid=\"format-row\"]').scrollIntoView({ block: 'center' })",
    );
    await shot(driver, "journey2-formats-saved");
  });

  it("switches to French at once and keeps it after a restart", async () => {
    const { driver } = session;
    await click(driver, button("Français"));
    await find(driver, byText("Paramètres", "h1"));
    await find(driver, button("Enregistrer les Paramètres"));
    await shot(driver, "journey2-settings-french");

    await session.stop();
    session = await launch(home, { GTK_THEME: "Adwaita:dark" });
    const again = session.driver;
    await find(again, byText("Tableau de bord", "h1"));
    await shot(again, "journey2-dashboard-french-dark");
    await navigate(again, "Paramètres");
    await find(again, byText("Paramètres", "h1"));
    await find(again, byText("Stockage Local", "h2"));
    await shot(again, "journey2-settings-french-dark");
  });
});
