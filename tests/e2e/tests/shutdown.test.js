// Closing the last window ends the process: store writes still scheduled reach
// the disk, and a command still running (an import of many large pictures) is
// abandoned rather than awaited.
import { after, before, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { ended, invoke, programPid, startSession, waitForPage } from "../harness.js";

const HOME = process.env.HOME;
const STORE = path.join(process.env.XDG_DATA_HOME, "com.ketterby.trevallion", "shutdown.json");

let session;
let pid;

before(async () => {
  session = await startSession();
  await waitForPage(session.driver);
  pid = programPid(session.server);
});

after(async () => {
  if (pid && !ended(pid)) process.kill(pid, "SIGKILL");
  await session?.stop().catch(() => {});
});

it("ends with its last window while an import waits, after writing the store", async () => {
  const { driver } = session;
  assert.ok(pid, "the program's process was found");
  const root = path.join(HOME, "Galleries");
  fs.mkdirSync(root, { recursive: true });
  let r = await invoke(driver, "save_settings", {
    settings: { apiKey: null, serverEndpoint: null, localRootFolder: root, owner: null, initialized: true },
  });
  assert.equal(r.ok, true, JSON.stringify(r.value));
  r = await invoke(driver, "create_gallery", {
    request: {
      name: "Blocked",
      description: null,
      galleryDate: null,
      isPublic: false,
      password: null,
      shouldSync: false,
      defaultPicturePrice: null,
    },
  });
  assert.equal(r.ok, true, JSON.stringify(r.value));
  // Large flat PNGs: small files, each a few tenths of a second to decode; 60
  // links to one of them keep the import running for many seconds.
  const sources = path.join(HOME, "large");
  fs.mkdirSync(sources, { recursive: true });
  const first = path.join(sources, "p0.png");
  execFileSync("convert", ["-size", "6000x4000", "xc:gray", "-depth", "16", first]);
  const count = 60;
  const files = [first];
  for (let i = 1; i < count; ++i) {
    files.push(path.join(sources, `p${i}.png`));
    fs.linkSync(first, files[i]);
  }
  const gallery = path.join(root, r.value.galleryId);

  await driver.executeScript(
    `window.__import = fetch("/ipc/upload_pictures", { method: "POST", headers: { "Content-Type": "application/json" },
       body: JSON.stringify({ galleryId: arguments[0], filePaths: arguments[1] }) });`,
    r.value.id,
    files,
  );
  // Under way once its first original is in place.
  const started = Date.now() + 30000;
  while (fs.readdirSync(path.join(gallery, "originals")).length === 0 && Date.now() < started)
    await new Promise((res) => setTimeout(res, 20));
  assert.notEqual(fs.readdirSync(path.join(gallery, "originals")).length, 0, "the import never started");

  // A store value is set, and the page closes its window as soon as the set is
  // answered: well before the store's scheduled write.
  await driver.executeScript(
    `fetch("/ipc/" + encodeURIComponent("plugin:store|set"), { method: "POST", headers: { "Content-Type": "application/json" },
       body: JSON.stringify({ path: "shutdown.json", key: "closed", value: "just before" }) })
       .then((r) => { if (r.ok) window.close(); });`,
  );
  const deadline = Date.now() + 15000; // a bound for a hung process only
  while (!ended(pid) && Date.now() < deadline) await new Promise((res) => setTimeout(res, 50));
  assert.equal(ended(pid), true, "the process still runs after its window closed");
  assert.deepEqual(JSON.parse(fs.readFileSync(STORE, "utf8")), { closed: "just before" });
  const made = fs.readdirSync(path.join(gallery, "thumbnails")).length;
  assert.ok(made < count, `the import was awaited: ${made} of ${count} thumbnails made`);
});
