// The business card in the real window: the drawn card, copy to the
// clipboard, the print frame and the PNG file written through the save dialog.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { By, until } from "selenium-webdriver";
import { dialogLog, invoke, ORIGIN, OUT, startSession, waitForPage, writeDialogScript } from "../harness.js";

const HOME = process.env.HOME;
const OUTSIDE = process.env.TREVALLION_E2E_OUTSIDE;
const here = path.dirname(fileURLToPath(import.meta.url));
// The QR reader of the front-end's tests, run inside the page.
const JSQR = path.resolve(here, "../../../ui/node_modules/jsqr/dist/jsQR.js");

let driver;
let stop;
let galleryId;

before(async () => {
  // Own data and configuration folders: the other files expect a first start.
  const own = fs.mkdtempSync(path.join(os.tmpdir(), "card-"));
  ({ driver, stop } = await startSession({
    env: { XDG_DATA_HOME: path.join(own, "data"), XDG_CONFIG_HOME: path.join(own, "config") },
  }));
  await waitForPage(driver);
  const root = path.join(HOME, "Galeries-carte");
  fs.mkdirSync(root, { recursive: true });
  let r = await invoke(driver, "save_settings", {
    settings: {
      apiKey: null,
      serverEndpoint: "https://api.shop.example/api",
      localRootFolder: root,
      owner: { name: "Anna", companyName: "Studio Nord", address: "", email: "", logoPath: "", watermarkPath: "" },
      initialized: true,
    },
  });
  assert.equal(r.ok, true, JSON.stringify(r.value));
  r = await invoke(driver, "create_gallery", {
    request: {
      name: "Fête d'été & Co",
      description: null,
      galleryDate: null,
      isPublic: true,
      password: null,
      shouldSync: false,
      defaultPicturePrice: null,
    },
  });
  assert.equal(r.ok, true, JSON.stringify(r.value));
  galleryId = r.value.galleryId;
});

after(async () => {
  await stop?.();
});

async function openCard() {
  await driver.get(`${ORIGIN}/galleries/${galleryId}`);
  await waitForPage(driver);
  const button = await driver.wait(until.elementLocated(By.css('button[aria-label="Gallery business card"]')), 60000);
  await button.click();
  await driver.wait(until.elementLocated(By.css('[role="dialog"] img[alt="Business card"]')), 60000);
}

const buttonByText = (text) => By.xpath(`//*[@role="dialog"]//button[normalize-space(.)="${text}"]`);

describe("business card", () => {
  it("draws the card with a readable QR code in the page", async () => {
    await openCard();
    await driver.wait(
      async () => driver.executeScript("return document.querySelector('[role=\"dialog\"] img').complete"),
      60000,
    );
    await driver.sleep(1500);
    const shot = Buffer.from(await driver.takeScreenshot(), "base64");
    fs.writeFileSync(path.join(OUT, "card-dialog.png"), shot);
    const result = await driver.executeAsyncScript(
      `const [jsqr, done] = arguments;
       (0, eval)(jsqr);
       const img = document.querySelector('[role="dialog"] img[alt="Business card"]');
       const probe = new Image();
       probe.onload = () => {
         const c = document.createElement("canvas");
         c.width = probe.naturalWidth; c.height = probe.naturalHeight;
         const ctx = c.getContext("2d");
         ctx.drawImage(probe, 0, 0);
         const qr = ctx.getImageData(540, 70, 400, 400);
         const code = window.jsQR(qr.data, 400, 400);
         done({ width: c.width, height: c.height, bar: Array.from(ctx.getImageData(10, 300, 1, 1).data), qr: code && code.data });
       };
       probe.onerror = () => done({ error: "preview did not load" });
       probe.src = img.src;`,
      fs.readFileSync(JSQR, "utf8"),
    );
    assert.deepEqual(result, {
      width: 1004,
      height: 650,
      bar: [0x46, 0xca, 0x85, 255],
      qr: `https://api.shop.example/g/${galleryId}`,
    });
  });

  it("copies the link to the clipboard", async () => {
    await openCard();
    await driver.findElement(buttonByText("Copy link")).click();
    await driver.wait(until.elementLocated(buttonByText("Link copied")), 60000);
    assert.equal((await driver.findElements(By.xpath('//*[text()="The link could not be copied."]'))).length, 0);
  });

  it("saves a 1004 x 650 PNG at the path chosen in the save dialog", async () => {
    await openCard();
    const target = path.join(OUTSIDE, "carte été.png");
    writeDialogScript([{ dialog: "save", answer: target }]);
    await driver.findElement(buttonByText("Save image")).click();
    await driver.wait(until.elementLocated(By.xpath(`//*[text()="Card saved: ${target}"]`)), 60000);
    const save = dialogLog()
      .filter((d) => d.dialog === "save")
      .at(-1);
    assert.equal(save.arguments.options.defaultPath, `card-fete-d-ete-co-${galleryId}.png`);
    const png = fs.readFileSync(target);
    fs.copyFileSync(target, path.join(OUT, "card.png"));
    assert.equal(png.subarray(1, 4).toString(), "PNG");
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1004, 650]);
  });

  it("prints from a hidden frame that is removed afterwards", async () => {
    await openCard();
    await driver.executeScript(`
      window.__printed = [];
      const append = document.body.appendChild.bind(document.body);
      document.body.appendChild = (node) => {
        const added = append(node);
        if (node.tagName === "IFRAME" && node.contentWindow) {
          node.contentWindow.print = () => window.__printed.push(node.contentDocument.title);
        }
        return added;
      };`);
    await driver.findElement(buttonByText("Print")).click();
    await driver.wait(async () => (await driver.executeScript("return window.__printed.length")) === 1, 60000);
    assert.deepEqual(await driver.executeScript("return window.__printed"), ["Fête d'été & Co"]);
    await driver.wait(
      async () => (await driver.executeScript("return document.querySelectorAll('iframe').length")) === 0,
      60000,
    );
  });
});
