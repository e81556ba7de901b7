// Helpers for the user journeys: a fresh, empty HOME per journey, program runs
// on it, the fake peers, screenshots and lookups by visible text.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { By, until } from "selenium-webdriver";
import { dialogLog, invoke, OUT, startSession, waitForPage } from "./harness.js";

export const IDENTIFIER = "com.ketterby.trevallion";

// The keyring is shared by the whole e2e run: a journey's key must not reach
// the files that follow (each test file runs in a process of its own).
export function forgetKey() {
  try {
    execFileSync("secret-tool", ["clear", "service", IDENTIFIER, "account", "account-key"], { stdio: "ignore" });
  } catch {
    // no entry, or no keyring at all
  }
}
process.on("exit", forgetKey);

// An empty HOME with its XDG folders below it, and no key in the keyring, as on a first start.
export function freshHome(name) {
  forgetKey();
  const base = fs.mkdtempSync(path.join(os.tmpdir(), `journey-${name}-`));
  const home = path.join(base, "home");
  const dirs = {
    base,
    home,
    config: path.join(home, ".config"),
    data: path.join(home, ".local", "share"),
    cache: path.join(home, ".cache"),
  };
  for (const d of [dirs.home, dirs.config, dirs.data, dirs.cache]) fs.mkdirSync(d, { recursive: true });
  dirs.env = { HOME: home, XDG_CONFIG_HOME: dirs.config, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache };
  dirs.appConfig = path.join(dirs.config, IDENTIFIER);
  dirs.appData = path.join(dirs.data, IDENTIFIER);
  dirs.storeFile = path.join(dirs.appData, ".trevallion.dat");
  return dirs;
}

// One program run on `home`; `env` adds or overrides variables.
export async function launch(home, env = {}) {
  const session = await startSession({ env: { ...home.env, ...env } });
  await waitForPage(session.driver);
  return session;
}

// Screenshot into the e2e output folder as `<name>.png`.
export async function shot(driver, name) {
  fs.mkdirSync(OUT, { recursive: true });
  // Let images decode and transitions settle before the picture is taken.
  await driver
    .wait(async () => driver.executeScript("return Array.from(document.images).every((i) => i.complete)"), 5000)
    .catch(() => {});
  // Under Xvfb the snapshot can still show an earlier frame; the first one makes the view paint.
  await driver.takeScreenshot();
  await driver.sleep(300);
  const png = Buffer.from(await driver.takeScreenshot(), "base64");
  fs.writeFileSync(path.join(OUT, `${name}.png`), png);
}

const quote = (text) => (text.includes('"') ? `'${text}'` : `"${text}"`);

// Element whose own normalised text is `text` (optionally within a tag).
export const byText = (text, tag = "*") => By.xpath(`//${tag}[normalize-space(.)=${quote(text)}]`);
export const byTextIn = (text, tag = "*") => By.xpath(`//${tag}[contains(normalize-space(.), ${quote(text)})]`);
export const button = (text) => By.xpath(`//button[normalize-space(.)=${quote(text)}]`);

// Runs `step` again when React replaced the element under it meanwhile.
async function retryStale(step, tries = 5) {
  for (let i = 1; ; i++) {
    try {
      return await step();
    } catch (e) {
      if (e?.name !== "StaleElementReferenceError" || i >= tries) throw e;
    }
  }
}

// Every wait's outer limit: a loaded machine may take long to get there; a wait that
// runs out is a failure, never a check that something stays away.
const bound = (ms) => Math.max(ms, 60000);

export async function find(driver, locator, ms = 60000) {
  return retryStale(async () => {
    const el = await driver.wait(until.elementLocated(locator), bound(ms));
    await driver.wait(until.elementIsVisible(el), bound(ms));
    return el;
  });
}

export async function click(driver, locator, ms = 60000) {
  return retryStale(async () => {
    const el = await find(driver, locator, ms);
    await driver.wait(until.elementIsEnabled(el), bound(ms));
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", el);
    await el.click();
    return el;
  });
}

// Replaces the value of an input through the keyboard, as a person would.
export async function type(driver, locator, text) {
  const el = await find(driver, locator);
  await el.clear();
  // clear() does not always reach React's onChange: select all and delete too.
  await driver.executeScript("arguments[0].select && arguments[0].select()", el);
  await el.sendKeys("\uE003");
  if ((await el.getAttribute("value")) !== "") {
    await driver.executeScript("arguments[0].value = ''", el);
  }
  if (text !== "") await el.sendKeys(text);
  return el;
}

// Waits for `fn` to hold; a check that met an element React just replaced counts as not yet.
export async function waitUntil(driver, fn, ms = 60000, message) {
  return driver.wait(
    async () => {
      try {
        return await fn();
      } catch (e) {
        if (e?.name === "StaleElementReferenceError") return false;
        throw e;
      }
    },
    bound(ms),
    message,
  );
}

// The Secret Service entry of the account key, or null.
export function keyringEntry() {
  try {
    return execFileSync("secret-tool", ["lookup", "service", IDENTIFIER, "account", "account-key"], {
      encoding: "utf8",
    });
  } catch {
    return null;
  }
}

export function readJsonFile(file) {
  return JSON.parse(fs.readFileSync(file, "utf8"));
}

// The settings record kept in the store file.
export function storedSettings(home) {
  return readJsonFile(home.storeFile).settings;
}

export { By, until };

// The first-run screen filled and confirmed; ends on the dashboard.
export async function firstRun(driver, { key, endpoint }) {
  await find(driver, byText("Welcome to Trevallion", "h1"));
  await type(driver, By.id("setup-api-key"), key);
  await type(driver, By.id("setup-endpoint"), endpoint);
  await click(driver, button("Continue"));
  await find(driver, By.css("aside nav"));
}

// Follows a sidebar link by its label.
export async function navigate(driver, label) {
  await click(driver, By.xpath(`//aside//a[normalize-space(.)=${quote(label)}]`));
}

// Dialog requests logged since `from` (an index into the whole log).
export function dialogsSince(from) {
  return dialogLog().slice(from);
}

// Pictures made with ImageMagick: `spec` maps a file name to convert
// arguments; a last argument ending in ":" (as "PNG32:") prefixes the file.
export function makePictures(folder, spec) {
  fs.mkdirSync(folder, { recursive: true });
  const out = {};
  for (const [name, args] of Object.entries(spec)) {
    const file = path.join(folder, name);
    const format = args.at(-1)?.endsWith(":") ? args.at(-1) : "";
    execFileSync("convert", [...(format ? args.slice(0, -1) : args), format + file]);
    out[name] = file;
  }
  return out;
}

// Finds `locator` inside the element `box` (CSS) once that is scrolled into view:
// pictures are read only when they come near the visible part of the page.
export async function findInView(driver, box, locator, ms = 60000) {
  await driver.wait(
    async () =>
      driver.executeScript(
        `const el = document.querySelector(arguments[0]); el?.scrollIntoView({ block: "center" }); return !!el;`,
        box,
      ),
    bound(ms),
  );
  return find(driver, locator, ms);
}

// Sets an input's value so that React sees the change (date inputs and the like).
export async function setValue(driver, locator, value) {
  const el = await find(driver, locator);
  await driver.executeScript(
    `const [el, value] = arguments;
     const proto = el.tagName === "TEXTAREA" ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
     el.dispatchEvent(new Event("input", { bubbles: true }));
     el.dispatchEvent(new Event("change", { bubbles: true }));`,
    el,
    value,
  );
  return el;
}

// Moves the pointer over `el` (overlays that show on hover), then clicks its button `text`.
export async function hoverClick(driver, el, text) {
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", el);
  await driver.actions().move({ origin: el }).perform();
  const target = await el.findElement(By.xpath(`.//button[normalize-space(.)=${quote(text)}]`));
  // Shown by the hover, through an opacity transition.
  await driver.sleep(400);
  await driver.actions().move({ origin: target }).click().perform();
}

// Width and height of a picture file.
export function imageSize(file) {
  return execFileSync("identify", ["-format", "%w %h", `${file}[0]`], { encoding: "utf8" })
    .trim()
    .split(" ")
    .map(Number);
}

// The format ImageMagick reads in a picture file ("JPEG", "PNG", ...).
export function imageFormat(file) {
  return execFileSync("identify", ["-format", "%m", `${file}[0]`], { encoding: "utf8" }).trim();
}

// [r, g, b] of one pixel of a picture file.
export function pixel(file, x, y) {
  const text = execFileSync("convert", [`${file}[0]`, "-crop", `1x1+${x}+${y}`, "-depth", "8", "txt:-"], {
    encoding: "utf8",
  });
  const hex = /#([0-9A-F]{6})/i.exec(text)[1];
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

export function near(actual, expected, tolerance = 24) {
  return actual.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
}

// Settings saved through the bridge, then the page loaded again so its store reads them.
export async function seedSettings(driver, settings) {
  const r = await invoke(driver, "save_settings", {
    settings: {
      apiKey: null,
      serverEndpoint: null,
      localRootFolder: "",
      owner: { name: "", companyName: "", address: "", email: "", logoPath: "", watermarkPath: "" },
      initialized: true,
      ...settings,
    },
  });
  if (!r.ok) throw new Error(`save_settings: ${JSON.stringify(r.value)}`);
  return r.value;
}

// A local gallery made through the commands, with `files` imported.
export async function seedGallery(driver, fields, files = []) {
  let r = await invoke(driver, "create_gallery", {
    request: {
      name: "Gallery",
      description: null,
      galleryDate: null,
      isPublic: true,
      password: null,
      shouldSync: true,
      defaultPicturePrice: null,
      ...fields,
    },
  });
  if (!r.ok) throw new Error(`create_gallery: ${JSON.stringify(r.value)}`);
  const gallery = r.value;
  if (files.length > 0) {
    r = await invoke(driver, "upload_pictures", { galleryId: gallery.galleryId, filePaths: files });
    if (!r.ok) throw new Error(`upload_pictures: ${JSON.stringify(r.value)}`);
  }
  return gallery;
}

// Sizes the window so that the page's viewport is `width` x `height`.
export async function viewport(driver, width, height) {
  await driver.manage().window().setRect({ width, height });
  await waitUntil(
    driver,
    async () => {
      const [w, h] = await driver.executeScript("return [innerWidth, innerHeight]");
      return w === width && h === height;
    },
    10000,
    `viewport ${width}x${height}`,
  );
}

// The page in French from its next load on.
// Formats with long French names, for the layouts that must hold them on one line.
export function frenchFormats() {
  return [
    { id: 1, name: "Photo numérique", price: 5, isDigital: true, sortOrder: 0 },
    { id: 2, name: "Tirage 20 × 30 cm sur papier mat", price: 12.5, isDigital: false, sortOrder: 1 },
    { id: 3, name: "Album photo", price: 49, isDigital: false, sortOrder: 2 },
  ];
}

export async function french(driver) {
  await driver.executeScript(`localStorage.setItem("i18nextLng", "fr")`);
}

// The exchange history as kept in web storage, newest first.
export async function history(driver) {
  return driver.executeScript(`return JSON.parse(localStorage.getItem("trevallion.syncLog") || "[]")`);
}
