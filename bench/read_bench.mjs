// Throughput of plugin:fs|read_file inside the real window, for files of a
// few sizes read one after the other and 16 at a time, against fetching the
// largest embedded asset. Prints one JSON object per program on stdout.
//
//   node bench/read_bench.mjs ASSET FILE...   (run by bench/read_bench.sh)
// TREVALLION_BIN names the program.
import fs from "node:fs";
import { startSession, waitForPage } from "../tests/e2e/harness.js";

const [asset, ...files] = process.argv.slice(2);
if (!asset || !files.length) {
  console.error("usage: node bench/read_bench.mjs ASSET FILE...");
  process.exit(2);
}

// Runs in the page: for each case, `rounds` rounds of reads adding up to about
// 32 MB; answers the median MB/s of the rounds.
const PAGE = `
const [cases, rounds, done] = arguments;
const read = async (c) => {
  const r = c.kind === "asset" ? await fetch(c.url, { cache: "no-store" })
    : await fetch("/ipc/" + encodeURIComponent("plugin:fs|read_file"), { method: "POST",
        headers: { "Content-Type": "application/json" }, body: JSON.stringify({ path: c.path }) });
  if (!r.ok) throw new Error(c.name + ": " + r.status + " " + (await r.text()));
  return (await r.arrayBuffer()).byteLength;
};
(async () => {
  const out = {};
  for (const c of cases) {
    const n = Math.max(4, Math.round(32e6 / c.size));
    const got = await read(c);
    if (got !== c.size) throw new Error(c.name + ": read " + got + " of " + c.size);
    const speeds = [];
    for (let r = 0; r < rounds; ++r) {
      const s = performance.now();
      if (c.parallel) {
        for (let i = 0; i < n; i += c.parallel) await Promise.all(Array.from({ length: c.parallel }, () => read(c)));
      } else {
        for (let i = 0; i < n; ++i) await read(c);
      }
      speeds.push((n * c.size) / 1e6 / ((performance.now() - s) / 1000));
    }
    speeds.sort((a, b) => a - b);
    out[c.name] = { bytes: c.size, median_mb_s: speeds[Math.floor(speeds.length / 2)], min_mb_s: speeds[0], max_mb_s: speeds.at(-1) };
  }
  done({ ok: true, out });
})().catch((e) => done({ ok: false, error: String(e) }));
`;

const cases = [{ name: "asset", kind: "asset", url: asset, size: 0 }];
for (const f of files) {
  const size = fs.statSync(f).size;
  cases.push({ name: `read ${size} B`, path: f, size });
  cases.push({ name: `read ${size} B, 16 at a time`, path: f, size, parallel: 16 });
}
const { driver, stop } = await startSession();
try {
  await waitForPage(driver);
  await driver.manage().setTimeouts({ script: 600000 });
  await driver.sleep(1000);
  cases[0].size = await driver.executeAsyncScript(
    "fetch(arguments[0]).then((r) => r.arrayBuffer()).then((b) => arguments[1](b.byteLength))",
    asset,
  );
  const r = await driver.executeAsyncScript(PAGE, cases, 3);
  if (!r.ok) throw new Error(r.error);
  const med = Object.fromEntries(Object.entries(r.out).map(([n, v]) => [n, Number(v.median_mb_s.toFixed(1))]));
  console.log(JSON.stringify({ program: process.env.TREVALLION_BIN, median_mb_s: med }));
} finally {
  await stop();
}
