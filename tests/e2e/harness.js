// Starts WebKitWebDriver and a session on the real program, and offers small
// helpers to call the bridge from the page.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";
import { Capabilities, WebDriver } from "selenium-webdriver";

export const BIN = process.env.TREVALLION_BIN;
export const OUT = process.env.TREVALLION_E2E_OUT ?? path.resolve("out");
export const DIALOG_SCRIPT = process.env.TREVALLION_DIALOG_SCRIPT;
export const ORIGIN = "trevallion://localhost";

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on("error", reject);
  });
}

async function waitFor(url, ms) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      const r = await fetch(url);
      if (r.ok) return;
    } catch {
      // not up yet
    }
    if (Date.now() > end) throw new Error(`no answer from ${url}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// One program run driven through WebDriver.
export async function startSession({ env } = {}) {
  if (!BIN) throw new Error("TREVALLION_BIN is not set");
  fs.mkdirSync(OUT, { recursive: true });
  const port = await freePort();
  const log = fs.openSync(path.join(OUT, "webdriver.log"), "a");
  const server = spawn("WebKitWebDriver", [`--port=${port}`], {
    stdio: ["ignore", log, log],
    env: { ...process.env, ...(env ?? {}) },
  });
  const url = `http://127.0.0.1:${port}`;
  await waitFor(`${url}/status`, 60000);
  const caps = new Capabilities({
    "webkitgtk:browserOptions": { binary: BIN, args: ["--automation"] },
  });
  const driver = await WebDriver.createSession(new Executor(new HttpClient(url)), caps);
  await driver.manage().setTimeouts({ script: 60000, pageLoad: 60000 });
  // On a loaded machine the driver's get can come back while the page before is still
  // the one shown: wait until the document is a new one and has loaded, so that what
  // a test puts into the page goes into the page it meant.
  const get = driver.get.bind(driver);
  driver.get = async (url) => {
    await driver.executeScript("window.__left = true");
    await get(url);
    await driver.wait(
      async () => driver.executeScript("return !window.__left && document.readyState === 'complete'"),
      60000,
      `the page ${url} never loaded`,
    );
  };
  const stop = async () => {
    try {
      await driver.quit();
    } finally {
      server.kill();
    }
  };
  return { driver, stop, server };
}

// The program's process: the child of the WebDriver server running BIN.
export function programPid(server) {
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === server.pid && fs.readlinkSync(`/proc/${entry}/exe`) === fs.realpathSync(BIN)) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

// Whether the process has ended (a zombie waiting for its parent counts as ended).
export function ended(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
  } catch {
    return true;
  }
}

// Waits until the start page of the embedded assets has loaded.
export async function waitForPage(driver) {
  await driver.wait(async () => (await driver.executeScript("return document.readyState")) === "complete", 60000);
}

// Calls a command through the bridge from the current page. `raw` sends bytes
// (a file write) with the given headers. Answers {ok, status, type, value}.
export async function invoke(driver, cmd, args = {}, { raw, headers, base = "" } = {}) {
  return driver.executeAsyncScript(
    `const [cmd, args, raw, headers, base, done] = arguments;
     const h = Object.assign({ "Content-Type": raw ? "application/octet-stream" : "application/json" }, headers || {});
     const body = raw ? new Uint8Array(raw) : JSON.stringify(args);
     fetch(base + "/ipc/" + encodeURIComponent(cmd), { method: "POST", headers: h, body })
       .then(async (r) => {
         const type = r.headers.get("Content-Type") || "";
         let value;
         if (type.startsWith("application/octet-stream")) value = Array.from(new Uint8Array(await r.arrayBuffer()));
         else { const t = await r.text(); try { value = JSON.parse(t); } catch { value = t; } }
         done({ ok: r.status === 200, status: r.status, type, value });
       })
       .catch((e) => done({ ok: false, status: 0, type: "", value: "fetch failed: " + e }));`,
    cmd,
    args,
    raw ? Array.from(raw) : null,
    headers ?? null,
    base,
  );
}

export function writeDialogScript(entries) {
  fs.writeFileSync(DIALOG_SCRIPT, JSON.stringify(entries));
}

export function dialogLog() {
  const file = `${DIALOG_SCRIPT}.log`;
  if (!fs.existsSync(file)) return [];
  return fs
    .readFileSync(file, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((l) => JSON.parse(l));
}
