// Memory of the program while raw file writes arrive at once: 8 bodies of
// 64 MiB sent together to plugin:fs|write_file from the real page. Prints one
// JSON object: the program's resident size when idle, its peak while the
// writes ran (VmHWM, reset first), and the growth against the bodies' total.
//
//   node bench/write_memory_bench.mjs   (inside the session set-up of window_figures.sh)
import fs from "node:fs";
import path from "node:path";
import { programPid, startSession, waitForPage } from "../tests/e2e/harness.js";

const WRITES = Number(process.env.WRITES ?? 8);
const SIZE = 64 << 20;

const kib = (pid, key) => {
  const line = fs
    .readFileSync(`/proc/${pid}/status`, "utf8")
    .split("\n")
    .find((l) => l.startsWith(key));
  return Number(/(\d+) kB/.exec(line)[1]);
};

const { driver, stop, server } = await startSession();
try {
  await waitForPage(driver);
  await driver.manage().setTimeouts({ script: 600000 });
  await driver.sleep(2000); // the page's own start-up calls settle first
  const pid = programPid(server);
  const dir = path.join(process.env.HOME, "write-memory");
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(`/proc/${pid}/clear_refs`, "5"); // the peak counts from here
  const idle = kib(pid, "VmRSS:");
  const statuses = await driver.executeAsyncScript(
    `
    const [dir, n, size, done] = arguments;
    const body = new Uint8Array(size);
    for (let i = 0; i < size; i += 4096) body[i] = (i >> 12) & 255;
    Promise.all(Array.from({ length: n }, (_, i) =>
      fetch("/ipc/" + encodeURIComponent("plugin:fs|write_file"), {
        method: "POST",
        headers: { "Content-Type": "application/octet-stream", path: encodeURIComponent(dir + "/w" + i + ".bin") },
        body,
      }).then((r) => r.status))).then(done, (e) => done(String(e)));`,
    dir,
    WRITES,
    SIZE,
  );
  const peak = kib(pid, "VmHWM:");
  // Whole and in order: every 4 KiB page starts with its own mark.
  const whole = (file) => {
    const bytes = fs.readFileSync(file);
    if (bytes.length !== SIZE) return false;
    for (let i = 0; i < SIZE; i += 4096) if (bytes[i] !== ((i >> 12) & 255) || bytes[i + 1] !== 0) return false;
    return true;
  };
  const written = fs.readdirSync(dir).filter((n) => whole(path.join(dir, n))).length;
  const bodies = (WRITES * SIZE) / 1024;
  console.log(
    JSON.stringify({
      writes: WRITES,
      statuses,
      written,
      idle_mib: Math.round(idle / 1024),
      peak_mib: Math.round(peak / 1024),
      growth_mib: Math.round((peak - idle) / 1024),
      growth_over_bodies: Number(((peak - idle) / bodies).toFixed(2)),
    }),
  );
} finally {
  await stop();
}
