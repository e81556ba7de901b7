// The program as one desktop application: a second start hands over to the
// running window and ends, and the window outlives its web process.
import { after, before, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";
import { Capabilities, WebDriver } from "selenium-webdriver";
import { BIN, ended, freePort, invoke, ORIGIN, OUT, programPid } from "../harness.js";
import { byTextIn, find, freshHome, launch, seedGallery, seedSettings, shot, waitUntil } from "../journey.js";

const GALLERY = "Harbour at dawn";
const TITLE = "Trevallion - Gallery Manager";

let home;
let session;
let pid;
let gallery; // the gallery's record
let root;
let own; // the program started here, with its WebDriver server

// Retries `step` until it succeeds, for at most `ms`.
async function retry(step, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      return await step();
    } catch (e) {
      if (Date.now() > end) throw new Error(`${what}: ${e.message}`, { cause: e });
      await new Promise((r) => setTimeout(r, 250));
    }
  }
}

// A program run started here, not by WebDriver: WebDriver ends its session
// when the page's web process dies, and a session of its own would end the
// program with it. Sessions attach to the running program's inspector instead.
async function startOwn() {
  const inspector = `127.0.0.1:${await freePort()}`;
  const program = spawn(BIN, ["--automation"], {
    env: { ...process.env, ...home.env, WEBKIT_INSPECTOR_SERVER: inspector },
    stdio: ["ignore", "inherit", "inherit"],
  });
  const port = await freePort();
  const server = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: ["ignore", "ignore", "inherit"] });
  const url = `http://127.0.0.1:${port}`;
  const attach = () =>
    retry(
      async () => {
        const driver = WebDriver.createSession(
          new Executor(new HttpClient(url)),
          new Capabilities({ "webkitgtk:browserOptions": { targetAddress: inspector } }),
        );
        await driver.getSession();
        return driver;
      },
      60000,
      "a WebDriver session on the running program",
    );
  return { program, server, attach };
}

// The processes of `exe` that have not ended.
function processesOf(exe) {
  const real = fs.realpathSync(exe);
  return fs.readdirSync("/proc").filter((entry) => {
    if (!/^\d+$/.test(entry)) return false;
    try {
      return fs.readlinkSync(`/proc/${entry}/exe`) === real && !ended(Number(entry));
    } catch {
      return false;
    }
  });
}

// The program's web processes (its WebKitWebProcess children) still running.
function webProcesses() {
  const out = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const [state, ppid] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(ppid) === pid && name.startsWith("WebKitWebProces") && state !== "Z") out.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// Visible top-level windows titled `title` (X window ids).
function windowsTitled(title) {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"], // a window that goes during the search is reported there
    })
      .split("\n")
      .filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

// The page shows the gallery list with its gallery and answers a command.
async function pageWorks(driver) {
  await waitUntil(
    driver,
    async () => {
      await driver.get(`${ORIGIN}/galleries`);
      return (await driver.executeScript("return document.readyState")) === "complete";
    },
    60000,
    "the page loads",
  );
  await find(driver, byTextIn(GALLERY), 30000);
  const r = await invoke(driver, "get_settings");
  assert.equal(r.ok, true, JSON.stringify(r.value));
}

// Starts an import of `count` large pictures from the page, without waiting
// for its answer; returns once the first original is in place.
async function startImport(driver, count) {
  const sources = path.join(home.home, "large");
  fs.mkdirSync(sources, { recursive: true });
  const first = path.join(sources, "p0.png");
  execFileSync("convert", ["-size", "6000x4000", "xc:gray", "-depth", "16", first]);
  const files = [first];
  for (let i = 1; i < count; ++i) {
    files.push(path.join(sources, `p${i}.png`));
    fs.linkSync(first, files[i]);
  }
  await driver.executeScript(
    `fetch("/ipc/upload_pictures", { method: "POST", headers: { "Content-Type": "application/json" },
       body: JSON.stringify({ galleryId: arguments[0], filePaths: arguments[1] }) });`,
    gallery.galleryId,
    files,
  );
  const originals = path.join(root, gallery.galleryId, "originals");
  await retry(async () => assert.ok(fs.readdirSync(originals).length > 0), 60000, "the import starts");
}

// The number of thumbnails the gallery has.
const thumbnails = () => fs.readdirSync(path.join(root, gallery.galleryId, "thumbnails")).length;

// Waits until WebDriver has ended the session of a page whose web process died.
async function sessionEnded(driver) {
  await retry(
    async () => {
      const alive = await driver.getTitle().then(
        () => true,
        (e) => e.name !== "NoSuchSessionError",
      );
      assert.equal(alive, false);
    },
    60000,
    "the session of the ended page",
  );
}

// Waits for a web process other than `old` and returns it.
async function nextWebProcess(old) {
  return retry(
    async () => {
      const found = webProcesses().filter((p) => p !== old);
      assert.ok(found.length > 0);
      return found[0];
    },
    60000,
    "a new web process",
  );
}

before(async () => {
  home = freshHome("desktop");
  session = await launch(home);
  pid = programPid(session.server);
  root = path.join(home.home, "Galleries");
  fs.mkdirSync(root);
  await seedSettings(session.driver, { localRootFolder: root });
  gallery = await seedGallery(session.driver, { name: GALLERY });
  await pageWorks(session.driver);
});

after(async () => {
  await session?.stop().catch(() => {});
  own?.program.kill("SIGKILL");
  own?.server.kill();
});

it("a second start hands over to the running window and ends with status 0", async () => {
  assert.ok(pid, "the program's process was found");
  const second = spawn(BIN, [], { env: { ...process.env, ...home.env }, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  second.stderr.on("data", (d) => (stderr += d));
  const code = await new Promise((resolve, reject) => {
    const limit = setTimeout(() => {
      second.kill("SIGKILL");
      reject(new Error("the second start did not end"));
    }, 60000);
    second.on("exit", (c) => {
      clearTimeout(limit);
      resolve(c);
    });
  });
  assert.equal(code, 0, stderr);
  assert.deepEqual(processesOf(BIN), [String(pid)]);
  await pageWorks(session.driver);
});

it("loads the page again when its web process is killed, and asks when it is killed again soon", async () => {
  await session.stop();
  session = null;
  own = await startOwn();
  pid = own.program.pid;
  let driver = await own.attach();
  await pageWorks(driver);
  const [first] = webProcesses();
  assert.ok(first, "the web process was found");
  // A call still running when its page dies: its answer comes for no page.
  const count = 8;
  await startImport(driver, count);
  process.kill(first, "SIGKILL");
  const second = await nextWebProcess(first);
  await sessionEnded(driver);
  driver = await own.attach();
  await pageWorks(driver);
  assert.equal(windowsTitled(TITLE).length, 1, "no message after one end");

  process.kill(second, "SIGKILL");
  await retry(async () => assert.equal(windowsTitled(TITLE).length, 2), 60000, "the message about the second end");
  fs.mkdirSync(OUT, { recursive: true });
  execFileSync("import", ["-window", "root", path.join(OUT, "web-process-ended.png")]);
  // Enter answers its Reload button.
  execFileSync("xdotool", ["key", "Return"]);
  await retry(async () => assert.equal(windowsTitled(TITLE).length, 1), 60000, "the message goes");
  await nextWebProcess(second);
  await sessionEnded(driver);
  driver = await own.attach();
  await pageWorks(driver);
  await shot(driver, "web-process-reloaded");
  // The import's answer has gone nowhere, and the window goes on.
  await retry(async () => assert.equal(thumbnails(), count), 120000, "the import ends");
  await pageWorks(driver);
  assert.equal(ended(pid), false);
});
