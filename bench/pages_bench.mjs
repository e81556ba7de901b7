// The gallery pages with many galleries and pictures, measured inside the real
// window against the same pages with few: click to the first covers or
// thumbnails shown, the longest stall of the page's main thread, get_galleries
// asked while covers load against the same call on a settled page, and the
// web process's memory after the whole grid was scrolled through.
// Prints one JSON object on stdout.
//
//   node bench/pages_bench.mjs WORK_DIR [MANY] [FEW]   (run by bench/window_figures.sh)
// Builds its gallery trees under WORK_DIR/pages (2,000 and 20 by default).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { invoke, startSession, waitForPage } from "../tests/e2e/harness.js";

const [work, manyArg, fewArg] = process.argv.slice(2);
if (!work) {
  console.error("usage: node bench/pages_bench.mjs WORK_DIR [MANY] [FEW]");
  process.exit(2);
}
const many = Number(manyArg ?? 2000);
const few = Number(fewArg ?? 20);
const rounds = Number(process.env.FIGURES_PAGE_ROUNDS ?? 3);
const base = path.join(work, "pages");

// ---- trees ---------------------------------------------------------------

// Thumbnails like the import makes them: 800 × 533 JPEG of a photo-like
// picture (fractal gradients, grain, hard edges), about 130 KB each.
function makeThumbnails(dir, count) {
  fs.mkdirSync(dir, { recursive: true });
  const files = [];
  for (let i = 0; i < count; ++i) {
    const file = path.join(dir, `t${i}.jpg`);
    if (!fs.existsSync(file)) {
      const x = 80 + ((i * 97) % 600);
      execFileSync("convert", [
        "-seed", String(i + 1), "-size", "800x533", "plasma:fractal", "-blur", "0x0.5",
        "(", "-size", "800x533", "xc:", "+noise", "Gaussian", "-colorspace", "gray", ")",
        "-compose", "overlay", "-composite",
        "-stroke", "black", "-strokewidth", "3", "-fill", "none",
        "-draw", `line 0,${x % 533} 800,${(x * 3) % 533}`, "-draw", `circle ${x},266 ${x + 90},300`,
        "-quality", "88", file,
      ]);
    }
    files.push(file);
  }
  return files;
}

const id = (prefix, i) => `${prefix}${String(i).padStart(12 - prefix.length, "0")}`;

function record(galleryId, i, pictures) {
  return {
    id: galleryId,
    galleryId,
    name: `Wedding ${i + 1}`,
    description: "Ceremony and reception",
    galleryDate: "2024-06-15",
    isPublic: i % 2 === 0,
    hasPassword: false,
    createdAt: new Date(Date.UTC(2024, 0, 1) + i * 60000).toISOString(),
    pictureCount: pictures,
    defaultPicturePrice: 12.5,
    syncedToCloud: false,
    thumbnailPictureId: `${galleryId}_0`,
    thumbnailUrl: "thumbnails/IMG_00001.jpg",
    shouldSync: true,
    syncedPictures: [],
  };
}

// `galleries` galleries of one picture each, or one gallery of `pictures`.
function makeTree(root, galleries, pictures, thumbs) {
  if (fs.existsSync(path.join(root, ".done"))) return;
  fs.rmSync(root, { recursive: true, force: true });
  for (let g = 0; g < galleries; ++g) {
    const gid = id(pictures > 1 ? "P" : "L", g);
    const dir = path.join(root, gid);
    fs.mkdirSync(path.join(dir, "originals"), { recursive: true });
    fs.mkdirSync(path.join(dir, "thumbnails"));
    fs.writeFileSync(path.join(dir, "metadata.json"), JSON.stringify(record(gid, g, pictures), null, 2));
    for (let k = 0; k < pictures; ++k) {
      const name = `IMG_${String(k + 1).padStart(5, "0")}.jpg`;
      const thumb = thumbs[(g + k) % thumbs.length];
      // Every file its own path; links to a few contents keep the tree small.
      fs.linkSync(thumb, path.join(dir, "thumbnails", name));
      fs.linkSync(thumb, path.join(dir, "originals", name));
    }
  }
  fs.writeFileSync(path.join(root, ".done"), "");
}

const thumbs = makeThumbnails(path.join(base, "pictures"), 16);
const trees = {
  list_few: [few, 1],
  list_many: [many, 1],
  detail_few: [1, few],
  detail_many: [1, many],
};
for (const [name, [galleries, pictures]] of Object.entries(trees)) makeTree(path.join(base, name), galleries, pictures, thumbs);

// ---- in the page -------------------------------------------------------------

// Clicks `target`, then waits until every card of `cardSel` inside the visible
// part of the main area shows a decoded picture. A chain of zero timeouts
// meanwhile notes the longest gap (a stall of the main thread). As soon as the
// first cards are there (their pictures being read), get_galleries is asked once.
const CLICK = `
const [target, cardSel, done] = arguments;
const main = document.querySelector("main");
const post = () => fetch("/ipc/get_galleries", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" })
  .then(async (r) => { if (!r.ok) throw new Error(await r.text()); await r.json(); });
let last = performance.now(), maxGap = 0, finished = false;
const beat = () => { const now = performance.now(); maxGap = Math.max(maxGap, now - last); last = now; if (!finished) setTimeout(beat, 0); };
setTimeout(beat, 0);
let ipc = null, ipcStart = 0;
const shown = () => {
  const cards = document.querySelectorAll(cardSel);
  if (cards.length === 0) return false;
  if (ipc === null) { ipcStart = performance.now(); ipc = post().then(() => performance.now() - ipcStart); }
  const view = main.getBoundingClientRect();
  let seen = 0;
  for (const c of cards) {
    const r = c.getBoundingClientRect();
    if (r.bottom <= view.top || r.top >= view.bottom) continue;
    const img = c.querySelector("img");
    if (!img || !img.complete || img.naturalWidth === 0) return false;
    ++seen;
  }
  return seen > 0;
};
const t0 = performance.now();
const el = typeof target === "string" ? document.querySelector(target) : target;
el.click();
const poll = () => {
  if (shown()) {
    const shownMs = performance.now() - t0;
    const cards = document.querySelectorAll(cardSel).length;
    ipc.then((ipcMs) => { finished = true; done({ ok: true, shownMs, maxGapMs: maxGap, ipcMs, cards }); },
             (e) => done({ ok: false, error: String(e) }));
  } else if (performance.now() - t0 > 300000) done({ ok: false, error: "no pictures shown" });
  else setTimeout(poll, 0);
};
setTimeout(poll, 0);
`;

// get_galleries on the settled page: median of 9 calls.
const IDLE = `
const done = arguments[0];
(async () => {
  const ms = [];
  for (let i = 0; i < 9; ++i) {
    const s = performance.now();
    const r = await fetch("/ipc/get_galleries", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
    await r.json();
    ms.push(performance.now() - s);
  }
  ms.sort((a, b) => a - b);
  done(ms[4]);
})();
`;

// get_galleries while pictures load: five times, the main area is moved on by one
// screen, and once the new cards' reads are under way (a pulsing placeholder
// near view) get_galleries is sent; median of the five.
const BUSY = `
const done = arguments[0];
const main = document.querySelector("main");
(async () => {
  const ms = [];
  for (let i = 0; i < 5; ++i) {
    main.scrollTop += main.clientHeight;
    const t0 = performance.now();
    while (!document.querySelector('[data-testid="image-loading"].animate-pulse') && performance.now() - t0 < 5000)
      await new Promise((r) => setTimeout(r, 0));
    const loading = !!document.querySelector('[data-testid="image-loading"].animate-pulse');
    const s = performance.now();
    const r = await fetch("/ipc/get_galleries", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
    await r.json();
    if (loading) ms.push(performance.now() - s);
    await new Promise((r) => setTimeout(r, 1500));
  }
  ms.sort((a, b) => a - b);
  done(ms.length ? ms[ms.length >> 1] : null);
})();
`;

// Scrolls the main area to its end one screen at a time, letting each screen's
// pictures load; answers the number of pictures decoded on the way.
const SCROLL = `
const done = arguments[0];
const main = document.querySelector("main");
const seen = new Set();
(async () => {
  for (;;) {
    await new Promise((r) => setTimeout(r, 150));
    for (const img of document.images) if (img.complete && img.naturalWidth > 0) seen.add(img.alt + img.closest("[data-testid]")?.textContent);
    if (main.scrollTop + main.clientHeight >= main.scrollHeight - 2) break;
    main.scrollTop += main.clientHeight;
  }
  await new Promise((r) => setTimeout(r, 2000));
  done(seen.size);
})();
`;

// A helper process of this run below this script's process ("WebKitWebProcess"
// or "WebKitNetworkProcess"; the kernel keeps 15 characters of the name).
function helperProcess(name) {
  const parent = (pid) => {
    try {
      return Number(fs.readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "").split(" ")[1]);
    } catch {
      return 0;
    }
  };
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    let comm;
    try {
      comm = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    } catch {
      continue;
    }
    if (comm !== name.slice(0, 15)) continue;
    for (let p = Number(pid); p > 1; p = parent(p)) if (p === process.pid) return Number(pid);
  }
  throw new Error(`no ${name} found`);
}

function memoryMiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const kib = (key) => Number(new RegExp(`${key}:\\s+(\\d+)`).exec(status)[1]);
  return { rss: kib("VmRSS") / 1024, peak: kib("VmHWM") / 1024 };
}

async function runCase(name) {
  const kind = name.startsWith("list") ? "list" : "detail";
  const { driver, stop } = await startSession();
  try {
    await waitForPage(driver);
    await driver.manage().setTimeouts({ script: 600000 });
    const saved = await invoke(driver, "save_settings", {
      settings: {
        apiKey: null,
        serverEndpoint: null,
        localRootFolder: path.join(base, name),
        owner: { name: "", companyName: "", address: "", email: "", logoPath: "", watermarkPath: "" },
        initialized: true,
      },
    });
    if (!saved.ok) throw new Error(`save_settings: ${JSON.stringify(saved.value)}`);
    await driver.navigate().refresh();
    await waitForPage(driver);
    await driver.wait(async () => driver.executeScript(`return !!document.querySelector('aside a[href="/galleries"]')`), 60000);
    let cardSel = '[data-testid="gallery-card"]';
    let target = 'aside a[href="/galleries"]';
    if (kind === "detail") {
      await driver.executeScript(`document.querySelector('aside a[href="/galleries"]').click()`);
      await driver.wait(async () => driver.executeScript(`return !!document.querySelector('[data-testid="gallery-card"] img')`), 60000);
      target = '[data-testid="gallery-card"]';
      cardSel = '[data-testid="picture-card"]';
    } else {
      // The dashboard's list fetch and its covers first.
      await driver.wait(async () => driver.executeScript(`return !!document.querySelector('[data-testid="recent-gallery"] img')`), 60000);
    }
    await driver.sleep(1500);
    const click = await driver.executeAsyncScript(CLICK, target, cardSel);
    if (!click.ok) throw new Error(`${name}: ${click.error}`);
    await driver.sleep(1000);
    const idleMs = await driver.executeAsyncScript(IDLE);
    const busyMs = kind === "list" ? await driver.executeAsyncScript(BUSY) : null;
    await driver.executeScript(`document.querySelector("main").scrollTop = 0`);
    await driver.sleep(500);
    const pictures = await driver.executeAsyncScript(SCROLL);
    const web = memoryMiB(helperProcess("WebKitWebProcess"));
    const network = memoryMiB(helperProcess("WebKitNetworkProcess"));
    return { ...click, idleMs, busyMs, pictures, rssMiB: web.rss, peakMiB: web.peak, networkRssMiB: network.rss };
  } finally {
    await stop();
  }
}

// FIGURES_PAGE_CASES=list_many,list_few runs only those cases.
const cases = process.env.FIGURES_PAGE_CASES ? process.env.FIGURES_PAGE_CASES.split(",") : Object.keys(trees);
const out = { many, few, rounds, thumbnailBytes: fs.statSync(thumbs[0]).size, cases: {} };
for (let r = 0; r < rounds; ++r) {
  // The cases take turns round by round, so that a drift of the machine's load falls on all alike.
  for (const name of cases) {
    const result = await runCase(name);
    (out.cases[name] ??= []).push(result);
    console.error(`${name} round ${r + 1}: ${JSON.stringify(result)}`);
  }
}
console.log(JSON.stringify(out));
