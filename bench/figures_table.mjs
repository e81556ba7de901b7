// Turns the raw results of one bench/figures.sh run into one Markdown table.
//   node bench/figures_table.mjs WORK_DIR PICTURES
import fs from "node:fs";
import path from "node:path";

const [work, pictures] = process.argv.slice(2);
const read = (name) => fs.readFileSync(path.join(work, name), "utf8");
// A run of part of the benchmarks (FIGURES_ONLY=pages) leaves the others' files out.
const has = (name) => fs.existsSync(path.join(work, name));

const rows = [];
const fmt = (x, digits = 2) => (x >= 100 ? x.toFixed(0) : x >= 10 ? x.toFixed(1) : x.toFixed(digits));
// goal: [text, met]
function row(figure, value, anchor, anchorValue, ratio, goal) {
  rows.push(`| ${figure} | ${value} | ${anchor} | ${anchorValue} | ${ratio} | ${goal[0]} | ${goal[1] ? "met" : "**missed**"} |`);
}

// Picture import: "import-time FORMAT COUNT name=seconds ..." (median per
// picture) and "import-rss FORMAT COUNT name=MiB ...".
const imports = { time: {}, rss: {} };
for (const line of has("import.txt") ? read("import.txt").split("\n") : []) {
  const m = line.match(/^import-(time|rss) (\w+) (\d+) (.*)$/);
  if (!m) continue;
  const values = Object.fromEntries(m[4].split(" ").map((kv) => kv.split("=")).map(([k, v]) => [k, Number(v)]));
  imports[m[1]][`${m[2]} ${m[3]}`] = values;
}
const per = (n) => `${n} per run`;
for (const [key, t] of Object.entries(imports.time)) {
  const [format, n] = key.split(" ");
  const rss = imports.rss[key] ?? {};
  if (format === "jpeg") {
    row(`JPEG 24 MP upload_pictures, ${per(n)}`, `${t.upload.toFixed(3)} s/picture`, "vipsthumbnail --size 800x800", `${t.vipsthumbnail.toFixed(3)} s`, `${fmt(t.upload / t.vipsthumbnail)}×`, ["≤ 1.1×", t.upload / t.vipsthumbnail <= 1.1]);
    row(`JPEG 24 MP upload_pictures + watermark, ${per(n)}`, `${t.watermark.toFixed(3)} s/picture`, "vipsthumbnail --size 800x800", `${t.vipsthumbnail.toFixed(3)} s`, `${fmt(t.watermark / t.vipsthumbnail)}×`, ["≤ 1.2×", t.watermark / t.vipsthumbnail <= 1.2]);
    if (t.convert !== undefined)
      row(`JPEG 24 MP upload_pictures, ${per(n)}`, `${t.upload.toFixed(3)} s/picture`, "convert -filter Lanczos -resize 800x800", `${t.convert.toFixed(3)} s`, `${fmt(t.convert / t.upload)}× faster`, ["≥ 2.5× faster", t.convert / t.upload >= 2.5]);
    if (rss.upload !== undefined)
      row(`JPEG 24 MP upload_pictures peak memory, ${per(n)}`, `${rss.upload} MiB`, "vipsthumbnail", `${rss.vipsthumbnail} MiB`, `${fmt(rss.upload / rss.vipsthumbnail)}×`, ["≤ 1.2×", rss.upload / rss.vipsthumbnail <= 1.2]);
  } else if (format === "webp") {
    row(`WebP 24 MP upload_pictures, ${per(n)}`, `${t.upload.toFixed(3)} s/picture`, "vipsthumbnail writing lossless WebP", `${t.vipsthumbnail.toFixed(3)} s`, `${fmt(t.upload / t.vipsthumbnail)}×`, ["≤ 1.2×", t.upload / t.vipsthumbnail <= 1.2]);
    if (rss.upload !== undefined)
      row(`WebP 24 MP upload_pictures peak memory, ${per(n)}`, `${rss.upload} MiB`, "vipsthumbnail writing lossless WebP", `${rss.vipsthumbnail} MiB`, `${fmt(rss.upload / rss.vipsthumbnail)}×`, ["≤ 1.2×", rss.upload / rss.vipsthumbnail <= 1.2]);
  } else if (format === "png16") {
    row(`16-bit PNG 24 MP upload_pictures, ${per(n)}`, `${t.upload.toFixed(3)} s/picture`, "convert -filter Lanczos -resize 800x800", `${t.convert.toFixed(3)} s`, `${fmt(t.convert / t.upload)}× faster`, ["≥ 2× faster", t.convert / t.upload >= 2]);
    if (rss.upload !== undefined)
      row(`16-bit PNG 24 MP upload_pictures peak memory, ${per(n)}`, `${rss.upload} MiB`, "vipsthumbnail", `${rss.vipsthumbnail} MiB`, `${fmt(rss.upload / rss.vipsthumbnail)}×`, ["≤ 1.3×", rss.upload / rss.vipsthumbnail <= 1.3]);
  }
}

// Gallery listing and opening (Google Benchmark, real time in ms).
const bench = has("gallery.json")
  ? Object.fromEntries(JSON.parse(read("gallery.json")).benchmarks.map((b) => [b.name, b.real_time]))
  : {};
for (const n of [200, 2000, 20000]) {
  const got = bench[`BM_GetGalleries/${n}`];
  const floor = bench[`BM_ReadParseFloor/${n}`];
  if (got === undefined || floor === undefined) continue;
  row(`get_galleries, ${n.toLocaleString("en")} galleries`, `${fmt(got)} ms`, "read and parse every metadata.json", `${fmt(floor)} ms`, `${fmt(got / floor)}×`, ["≤ 2×", got / floor <= 2]);
  const list = bench[`BM_ReadParseListFloor/${n}`];
  if (list !== undefined)
    row(`get_galleries, ${n.toLocaleString("en")} galleries`, `${fmt(got)} ms`, "the same, plus the root and each originals listed", `${fmt(list)} ms`, `${fmt(got / list)}×`, ["≤ 2×", got / list <= 2]);
}
if (bench.BM_GetGallery !== undefined && bench.BM_OpenFloor !== undefined) {
  const r = bench.BM_GetGallery / bench.BM_OpenFloor;
  row("get_gallery, 10,000 originals", `${fmt(bench.BM_GetGallery)} ms`, "read and parse metadata.json twice, list originals", `${fmt(bench.BM_OpenFloor)} ms`, `${fmt(r)}×`, ["≤ 2×", r <= 2]);
}

// Inside the page.
const page = has("page.json") ? JSON.parse(read("page.json")) : null;
if (page) {
  const gs = page.get_settings;
  row("get_settings round trip from the page (median of 50 × 20 calls)", `${gs.median_ms.toFixed(2)} ms`, "", "", `p10 ${gs.p10_ms.toFixed(2)}, p90 ${gs.p90_ms.toFixed(2)} ms`, ["median < 1 ms", gs.median_ms < 1]);
  const mbps = (c) => c.bytes / 1e6 / (c.median_ms / 1e3);
  const asset = page.asset;
  for (const [name, label] of [["thumbnail", "200 KB"], ["same_size_file", `${(asset.bytes / 1024).toFixed(0)} KiB`]]) {
    const c = page[name];
    const r = mbps(c) / mbps(asset);
    row(`\`plugin:fs\\|read_file\` of a ${label} file`, `${fmt(mbps(c))} MB/s (${c.median_ms.toFixed(2)} ms)`, `fetch of the ${(asset.bytes / 1024).toFixed(0)} KiB embedded script`, `${fmt(mbps(asset))} MB/s (${asset.median_ms.toFixed(2)} ms)`, `${fmt(r)}×`, ["≥ 0.5×", r >= 0.5]);
  }
}

// A small call while a body of 100,000 keys is parsed, against the same call alone.
if (has("body.json")) {
  const b = JSON.parse(read("body.json"));
  row(`plugin:app\\|name while a ${b.keys.toLocaleString("en")}-key body is parsed (worst, median of ${b.rounds} rounds)`, `${b.small_during_worst_ms.toFixed(1)} ms`, "the same call alone", `${b.small_alone_ms.toFixed(2)} ms`, `+${b.delay_ms.toFixed(1)} ms; +${b.parse_delay_ms.toFixed(1)} ms over a raw body of the same size (the large call: ${b.large_ms.toFixed(0)} ms)`, ["parse delay ≤ 100 ms", b.parse_delay_ms <= 100]);
}

// Start-up: "name microseconds" per start, the two programs in turn.
const starts = {};
for (const line of has("startup.txt") ? read("startup.txt").trim().split("\n") : []) {
  const [name, us] = line.split(" ");
  (starts[name] ??= []).push(Number(us) / 1e3);
}
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
if (starts.trevallion) {
  // Each round starts both programs back to back: the median of the rounds'
  // ratios is what the goal is judged on, as the machine's load drifts.
  const app = median(starts.trevallion);
  const bare = median(starts.bare_window);
  const r = median(starts.trevallion.map((t, i) => t / starts.bare_window[i]));
  row(`start to the first get_settings answer (median of ${starts.trevallion.length})`, `${app.toFixed(0)} ms`, "bare WebKitGTK window, static page loaded", `${bare.toFixed(0)} ms`, `${fmt(r)}× (median of the rounds' ratios)`, ["≤ 1.5×", r <= 1.5]);
}

// The gallery pages, many against few (medians over the rounds).
if (fs.existsSync(path.join(work, "pages.json"))) {
  const pages = JSON.parse(read("pages.json"));
  const med = (name, key) => median(pages.cases[name].map((c) => c[key]));
  const n = (x) => x.toLocaleString("en");
  const ms = (x) => `${x.toFixed(0)} ms`;
  const mib = (x) => `${x.toFixed(0)} MiB`;
  const versus = (figure, name, key, fmtv, goal, limit) => {
    const few = med(name.replace("many", "few"), key);
    const many = med(name, key);
    row(figure, fmtv(many), `the same with ${n(pages.few)}`, fmtv(few), `${fmt(many / few)}×`, [goal, many / few <= limit]);
  };
  versus(`gallery list, ${n(pages.many)} galleries: click → first covers shown`, "list_many", "shownMs", ms, "≤ 2×", 2);
  versus(`detail page, ${n(pages.many)} pictures: click → first thumbnails shown`, "detail_many", "shownMs", ms, "≤ 2×", 2);
  for (const [name, what] of [["detail_many", `detail page, ${n(pages.many)} pictures`], ["list_many", `gallery list, ${n(pages.many)} galleries`]]) {
    const stall = med(name, "maxGapMs");
    const few = med(name.replace("many", "few"), "maxGapMs");
    row(`${what}: longest main-thread stall from the click to the first pictures`, ms(stall), `the same with ${n(pages.few)}`, ms(few), "", ["< 100 ms", stall < 100]);
  }
  versus(`web process resident memory, ${n(pages.many)} galleries, list scrolled through`, "list_many", "rssMiB", mib, "≤ 1.5×", 1.5);
  versus(`web process resident memory, ${n(pages.many)} pictures, detail page scrolled through`, "detail_many", "rssMiB", mib, "≤ 1.5×", 1.5);
  versus(`web process peak memory, ${n(pages.many)} galleries`, "list_many", "peakMiB", mib, "≤ 1.5×", 1.5);
  versus(`web process peak memory, ${n(pages.many)} pictures`, "detail_many", "peakMiB", mib, "≤ 1.5×", 1.5);
  {
    const idle = med("list_many", "idleMs");
    const busy = med("list_many", "busyMs");
    row(`get_galleries (${n(pages.many)} galleries) asked while the covers of a new screen load`, ms(busy), "the same call on the settled page", ms(idle), `${fmt(busy / idle)}×`, ["≤ 2×", busy / idle <= 2]);
    const first = med("list_many", "ipcMs");
    rows.push(`| get_galleries (${n(pages.many)} galleries) asked right after the click, beside the page's own list fetch | ${ms(first)} | the same call on the settled page | ${ms(idle)} | ${fmt(first / idle)}× | (no goal) | |`);
  }
}

console.log(`| figure | measured | anchor | anchor | ratio | goal | |`);
console.log(`|---|---|---|---|---|---|---|`);
for (const r of rows) console.log(r);
if (page) console.log(`\n${pictures} distinct JPEGs for the import rows (larger runs link to them); performance.now() resolution in the page: ${page.clock_ms.toFixed(2)} ms.`);
