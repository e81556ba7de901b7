// Closing the last window ends the process: store writes still scheduled reach
// the disk, and a command still running (an import blocked on its source) is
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
  // Opening a FIFO for reading waits for a writer that never comes.
  const fifo = path.join(HOME, "never.jpg");
  execFileSync("mkfifo", [fifo]);

  // The import starts, a store value is set, and the page closes its window
  // as soon as the set is answered: well before the store's scheduled write.
  await driver.executeScript(
    `const [galleryId, fifo] = arguments;
     const post = (cmd, body) => fetch("/ipc/" + encodeURIComponent(cmd), {
       method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
     window.__import = post("upload_pictures", { galleryId, filePaths: [fifo] });
     post("plugin:store|set", { path: "shutdown.json", key: "closed", value: "just before" })
       .then((r) => { if (r.ok) window.close(); });`,
    r.value.id,
    fifo,
  );
  const deadline = Date.now() + 15000; // a bound for a hung process only
  while (!ended(pid) && Date.now() < deadline) await new Promise((res) => setTimeout(res, 50));
  assert.equal(ended(pid), true, "the process still runs after its window closed");
  assert.deepEqual(JSON.parse(fs.readFileSync(STORE, "utf8")), { closed: "just before" });
});
