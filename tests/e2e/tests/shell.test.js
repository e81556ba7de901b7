// The real window: start page, window sizes, admission, the file service,
// dialogs and the web view's security context.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { By } from "selenium-webdriver";
import { dialogLog, invoke, ORIGIN, OUT, startSession, waitForPage, writeDialogScript } from "../harness.js";

const HOME = process.env.HOME;
const OUTSIDE = process.env.TREVALLION_E2E_OUTSIDE; // a folder outside every root

let driver;
let stop;

before(async () => {
  ({ driver, stop } = await startSession());
  await waitForPage(driver);
});

after(async () => {
  await stop?.();
});

async function home() {
  await driver.get(`${ORIGIN}/`);
  await waitForPage(driver);
}

describe("window and start page", () => {
  it("opens at 1200 x 800 and refuses to shrink below 800 x 600", async () => {
    const rect = await driver.manage().window().getRect();
    assert.equal(rect.width, 1200);
    assert.equal(rect.height, 800);
    await driver.manage().window().setRect({ width: 500, height: 400 });
    const small = await driver.manage().window().getRect();
    assert.ok(small.width >= 800 && small.height >= 600, `shrunk to ${small.width}x${small.height}`);
    await driver.manage().window().setRect({ width: 1200, height: 800 });
  });

  it("serves the start page at a path that names no asset", async () => {
    await driver.get(`${ORIGIN}/galleries`);
    await waitForPage(driver);
    assert.equal(await driver.getTitle(), "Trevallion - Gallery Manager");
    assert.equal((await driver.findElements(By.id("root"))).length, 1);
    await home();
  });

  it("saves a screenshot for a person to look at", async () => {
    await home();
    await driver.sleep(1000);
    const png = Buffer.from(await driver.takeScreenshot(), "base64");
    fs.writeFileSync(path.join(OUT, "start-page.png"), png);
    assert.equal(png.subarray(1, 4).toString(), "PNG");
  });
});

describe("command bridge admission", () => {
  it("answers get_settings from the embedded page with the default record", async () => {
    await home();
    const r = await invoke(driver, "get_settings", { ignored: 1 });
    assert.deepEqual(r, {
      ok: true,
      status: 200,
      type: "application/json",
      value: {
        apiKey: null,
        owner: null,
        dataFolder: null,
        localRootFolder: null,
        initialized: false,
        serverEndpoint: null,
      },
    });
  });

  it("answers an unknown own command with not found, case counting", async () => {
    const r = await invoke(driver, "Get_settings");
    assert.deepEqual([r.status, r.value], [400, "Command Get_settings not found"]);
  });

  it("refuses platform commands outside the permission set", async () => {
    for (const cmd of ["plugin:window|close", "plugin:fs|remove", "plugin:nothing|here"]) {
      const r = await invoke(driver, cmd);
      assert.equal(r.value, `Command ${cmd} not allowed by ACL`);
    }
  });

  it("opens only addresses of the allowed kinds", async () => {
    for (const url of ["file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/"]) {
      const r = await invoke(driver, "plugin:opener|open_url", { url });
      assert.deepEqual([r.status, r.value], [400, `Not allowed to open url ${url}`]);
    }
  });

  it("refuses every command from pages the shell did not serve", async () => {
    const file = path.join(OUT, "foreign page.html");
    fs.writeFileSync(file, "<!doctype html><title>foreign</title><p>not ours</p>");
    for (const page of ["data:text/html,<title>data</title><p>data page</p>", `file://${encodeURI(file)}`]) {
      await driver.get(page);
      await waitForPage(driver);
      for (const cmd of ["get_settings", "plugin:fs|exists"]) {
        const r = await invoke(driver, cmd, { path: HOME }, { base: ORIGIN });
        assert.equal(r.value, `Command ${cmd} not allowed by ACL`, `${cmd} from ${page}`);
      }
    }
    await home();
  });
});

describe("request bodies", () => {
  it("answers a small call while a body of 100,000 keys is still being parsed", async () => {
    await home();
    // Both calls leave together; the small one must not wait for the large one's parse.
    const order = await driver.executeAsyncScript(`
      const done = arguments[0];
      const args = {};
      for (let i = 0; i < 100000; ++i) args["key" + i] = i;
      const post = (cmd, body) => fetch("/ipc/" + encodeURIComponent(cmd), {
        method: "POST", headers: { "Content-Type": "application/json" }, body });
      const seen = [];
      Promise.all([
        post("get_settings", JSON.stringify(args)).then((r) => seen.push("large " + r.status)),
        post("plugin:app|name", "{}").then((r) => seen.push("small " + r.status)),
      ]).then(() => done(seen), (e) => done(["failed: " + e]));`);
    assert.deepEqual(order, ["small 200", "large 200"]);
  });

  it("refuses bodies above their limits before reading them whole", async () => {
    await home();
    const target = path.join(HOME, "too-large.bin");
    const answers = await driver.executeAsyncScript(
      `
      const [target, done] = arguments;
      const post = (cmd, type, body, headers) => fetch("/ipc/" + encodeURIComponent(cmd), {
        method: "POST", headers: Object.assign({ "Content-Type": type }, headers || {}), body })
        .then(async (r) => [r.status, await r.json()]);
      const json = "{\\"x\\":\\"" + "a".repeat((16 << 20) - 7) + "\\"}"; // one byte over 16 MiB
      Promise.all([
        post("plugin:app|name", "application/json", json),
        post("plugin:fs|write_file", "application/octet-stream", new Uint8Array((64 << 20) + 1), { path: encodeURIComponent(target) }),
        post("plugin:app|name", "application/json", json.slice(0, 6) + json.slice(7)), // exactly the limit
      ]).then(done, (e) => done("failed: " + e));`,
      target,
    );
    assert.deepEqual(answers, [
      [400, "the request body of plugin:app|name is larger than the limit of 16 MiB"],
      [400, "the request body of plugin:fs|write_file is larger than the limit of 64 MiB"],
      [200, "Trevallion"],
    ]);
    assert.equal(fs.existsSync(target), false);
  });

  it("refuses raw bytes sent to a call that does not take them", async () => {
    await home();
    const file = path.join(HOME, "raw-target.txt");
    fs.writeFileSync(file, "kept");
    const calls = ["plugin:fs|read_file", "plugin:fs|exists", "plugin:app|name", "plugin:store|get", "get_settings"];
    const answers = await driver.executeAsyncScript(
      `
      const [calls, file, done] = arguments;
      const post = (cmd) => fetch("/ipc/" + encodeURIComponent(cmd), {
        method: "POST", headers: { "Content-Type": "application/octet-stream", path: encodeURIComponent(file) },
        body: new Uint8Array(1 << 20) }).then(async (r) => [r.status, await r.json()]);
      Promise.all(calls.map(post)).then(done, (e) => done("failed: " + e));`,
      calls,
      file,
    );
    assert.deepEqual(
      answers,
      calls.map((c) => [400, `${c} takes no raw bytes as its request body`]),
    );
    assert.equal(fs.readFileSync(file, "utf8"), "kept");
  });
});

describe("file service", () => {
  it("writes and reads back a file whose path has blanks and accented letters", async () => {
    await home();
    const folder = path.join(HOME, "Dossier été", "cartes de visite");
    const file = path.join(folder, "carte ñ 1.png");
    let r = await invoke(driver, "plugin:fs|mkdir", { path: folder, options: { recursive: true } });
    assert.equal(r.ok, true, String(r.value));
    const bytes = Array.from({ length: 3000 }, (_, i) => (i * 7) % 256);
    r = await invoke(driver, "plugin:fs|write_file", null, {
      raw: bytes,
      headers: { path: encodeURIComponent(file), options: "undefined" },
    });
    assert.equal(r.ok, true, String(r.value));
    assert.deepEqual(Array.from(fs.readFileSync(file)), bytes);

    r = await invoke(driver, "plugin:fs|read_file", { path: file });
    assert.equal(r.type, "application/octet-stream");
    assert.deepEqual(r.value, bytes);
    r = await invoke(driver, "plugin:fs|exists", { path: file });
    assert.equal(r.value, true);
    r = await invoke(driver, "plugin:fs|read_dir", { path: folder });
    assert.deepEqual(r.value, [{ name: "carte ñ 1.png", isDirectory: false, isFile: true, isSymlink: false }]);
  });

  it("refuses paths outside the scope, also through ..", async () => {
    await home();
    const cases = [
      ["plugin:fs|read_file", { path: "/etc/hostname" }],
      ["plugin:fs|exists", { path: `${HOME}/../../../etc/hostname` }],
      ["plugin:fs|read_text_file", { path: "relative/file.txt" }],
      ["plugin:fs|read_file", { path: path.join(OUTSIDE, "x") }],
    ];
    for (const [cmd, args] of cases) {
      const r = await invoke(driver, cmd, args);
      assert.deepEqual([r.status, r.value], [400, `forbidden path: ${args.path}`]);
    }
    const target = path.join(OUTSIDE, "refused.bin");
    const r = await invoke(driver, "plugin:fs|write_file", null, {
      raw: [1],
      headers: { path: encodeURIComponent(target) },
    });
    assert.equal(r.value, `forbidden path: ${target}`);
    assert.equal(fs.existsSync(target), false);
  });
});

describe("dialogs", () => {
  it("makes the file chosen in the save dialog writable, outside the roots too", async () => {
    await home();
    const target = path.join(OUTSIDE, "card.png");
    writeDialogScript([{ dialog: "save", answer: target }]);
    let r = await invoke(driver, "plugin:dialog|save", {
      options: { defaultPath: "card.png", filters: [{ name: "PNG", extensions: ["png"] }] },
    });
    assert.equal(r.value, target);
    r = await invoke(driver, "plugin:fs|write_file", null, {
      raw: [137, 80, 78, 71],
      headers: { path: encodeURIComponent(target) },
    });
    assert.equal(r.ok, true, String(r.value));
    assert.deepEqual(Array.from(fs.readFileSync(target)), [137, 80, 78, 71]);
    // its neighbour stays out of reach
    r = await invoke(driver, "plugin:fs|exists", { path: path.join(OUTSIDE, "other.png") });
    assert.equal(r.value, `forbidden path: ${path.join(OUTSIDE, "other.png")}`);
  });

  it("serves the page's alert with the message dialog without waiting", async () => {
    await home();
    writeDialogScript([{ dialog: "message", answer: null }]);
    const returned = await driver.executeScript("return window.alert('Settings saved') === undefined");
    assert.equal(returned, true);
    await driver.wait(
      async () => dialogLog().some((d) => d.dialog === "message" && d.arguments.message === "Settings saved"),
      60000,
    );
  });

  it("answers ask with the scripted choice", async () => {
    writeDialogScript([{ dialog: "ask", answer: true }]);
    const r = await invoke(driver, "plugin:dialog|ask", { message: "Delete?", title: "Trevallion", kind: "warning" });
    assert.equal(r.value, true);
  });
});

describe("web view security context", () => {
  it("is a secure context that may still fetch a plain-http server on the network", async (t) => {
    const lan = Object.values(os.networkInterfaces())
      .flat()
      .find((a) => a && a.family === "IPv4" && !a.internal);
    if (!lan) return t.skip("no network address on this machine");
    const server = http.createServer((req, res) => {
      res.writeHead(200, { "Access-Control-Allow-Origin": "*", "Content-Type": "application/json" });
      res.end(JSON.stringify({ seen: req.url }));
    });
    await new Promise((r) => server.listen(0, "0.0.0.0", r));
    try {
      await home();
      assert.equal(await driver.executeScript("return window.isSecureContext"), true);
      const url = `http://${lan.address}:${server.address().port}/api/galleries`;
      const answer = await driver.executeAsyncScript(
        `const done = arguments[1];
         fetch(arguments[0]).then((r) => r.json()).then((j) => done(j.seen), (e) => done("failed: " + e));`,
        url,
      );
      assert.equal(answer, "/api/galleries");

      await driver.executeScript(`
        const b = document.createElement("button");
        b.id = "copy-test"; b.textContent = "copy";
        b.style = "position:fixed;top:0;left:0;z-index:99999;width:80px;height:40px";
        b.onclick = () => navigator.clipboard.writeText("gallery link").then(() => (window.__copied = "yes"), (e) => (window.__copied = "no: " + e));
        document.body.appendChild(b);`);
      await driver.findElement(By.id("copy-test")).click();
      await driver.wait(
        async () =>
          (await driver.executeScript("return window.__copied")) !== null &&
          (await driver.executeScript("return window.__copied")) !== undefined,
        60000,
      );
      assert.equal(await driver.executeScript("return window.__copied"), "yes");
    } finally {
      server.close();
    }
  });
});
