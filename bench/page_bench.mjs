// Bridge figures measured inside the real window: the round trip of
// get_settings, and reading a file through the file service against fetching
// an embedded asset. Timed with performance.now() in the page over batches of
// sequential calls; prints one JSON object on stdout.
//
//   node bench/page_bench.mjs THUMBNAIL ASSET SAME_SIZE_FILE   (run by bench/figures.sh)
// ASSET is an embedded asset's path (/assets/...), SAME_SIZE_FILE a file of its size.
import fs from "node:fs";
import { invoke, startSession, waitForPage } from "../tests/e2e/harness.js";

const [thumbnail, asset, sameSize] = process.argv.slice(2);
if (!thumbnail || !asset || !sameSize) {
  console.error("usage: node bench/page_bench.mjs THUMBNAIL ASSET SAME_SIZE_FILE");
  process.exit(2);
}

// Runs in the page. Each case: a warm-up, then `batches` batches of `per`
// sequential calls; a batch's mean is one sample (performance.now() is coarse
// in WebKit, 1 ms; a batch is long enough for it).
const PAGE = `
const [cases, batches, per, done] = arguments;
const post = (cmd, body) => fetch("/ipc/" + encodeURIComponent(cmd), {
  method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
const calls = {
  get_settings: async () => { const r = await post("get_settings", {}); if (!r.ok) throw new Error(await r.text()); await r.json(); return 0; },
  read_file: async (c) => { const r = await post("plugin:fs|read_file", { path: c.path }); if (!r.ok) throw new Error(await r.text());
    return (await r.arrayBuffer()).byteLength; },
  asset: async (c) => { const r = await fetch(c.url, { cache: "no-store" }); if (!r.ok) throw new Error("asset " + r.status);
    return (await r.arrayBuffer()).byteLength; },
};
(async () => {
  const out = {};
  let tick = Infinity;
  for (let i = 0, a = performance.now(); i < 100000; ++i) { const b = performance.now(); if (b > a) { tick = Math.min(tick, b - a); a = b; } }
  out.clock_ms = tick;
  // The cases take turns batch by batch, so that a drift of the machine's
  // load or of the page's heap falls on all of them alike.
  const samples = cases.map(() => []);
  const bytes = [];
  for (const [k, c] of cases.entries()) for (let i = 0; i < 20; ++i) bytes[k] = await calls[c.kind](c);
  for (let b = 0; b < batches; ++b) {
    for (const [k, c] of cases.entries()) {
      const fn = calls[c.kind];
      const s = performance.now();
      for (let i = 0; i < per; ++i) await fn(c);
      samples[k].push((performance.now() - s) / per);
    }
  }
  for (const [k, c] of cases.entries()) {
    const means = samples[k].sort((x, y) => x - y);
    const q = (p) => means[Math.min(means.length - 1, Math.floor(p * means.length))];
    const mean = means.reduce((a, x) => a + x, 0) / means.length;
    out[c.name] = { bytes: bytes[k], median_ms: q(0.5), p10_ms: q(0.1), p90_ms: q(0.9), mean_ms: mean, calls: batches * per };
  }
  done({ ok: true, out });
})().catch((e) => done({ ok: false, error: String(e) }));
`;

const { driver, stop } = await startSession();
try {
  await waitForPage(driver);
  // A stored account key, as after the first start: get_settings reads it.
  const saved = await invoke(driver, "save_settings", { settings: { apiKey: "bench-account-key", initialized: false } });
  if (!saved.ok) throw new Error(`save_settings: ${JSON.stringify(saved.value)}`);
  await driver.manage().setTimeouts({ script: 600000 });
  // Let the page's own start-up calls settle first.
  await driver.sleep(1000);
  const cases = [
    { name: "get_settings", kind: "get_settings" },
    { name: "thumbnail", kind: "read_file", path: thumbnail },
    { name: "asset", kind: "asset", url: asset },
    { name: "same_size_file", kind: "read_file", path: sameSize },
  ];
  const result = await driver.executeAsyncScript(PAGE, cases, 50, 20);
  if (!result.ok) throw new Error(result.error);
  for (const [name, file] of [["thumbnail", thumbnail], ["same_size_file", sameSize]]) {
    const size = fs.statSync(file).size;
    if (result.out[name].bytes !== size) throw new Error(`${name}: read ${result.out[name].bytes} bytes of ${size}`);
  }
  console.log(JSON.stringify(result.out));
} finally {
  await stop();
}
