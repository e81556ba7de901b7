// The file scope through the real bridge: hostile paths (NUL, "..", escapes
// in the path header, links in and out, a link as the last name, a granted
// folder that is a link, names that are not UTF-8), the reveal command, and
// calls from frames and pages of other origins.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { invoke, ORIGIN, startSession, waitForPage, writeDialogScript } from "../harness.js";

const HOME = process.env.HOME;
const OUTSIDE = process.env.TREVALLION_E2E_OUTSIDE; // a folder outside every root
const TEMP = process.env.TMPDIR ?? os.tmpdir();
const BOX = path.join(HOME, "box");

let driver;
let stop;

before(async () => {
  // HOME/box: in.txt; out -> OUTSIDE; out-file -> OUTSIDE/secret.txt;
  // dangling -> OUTSIDE/new.txt (not made yet); pics-link -> OUTSIDE/pics.
  // OUTSIDE/to-box -> HOME/box.
  fs.mkdirSync(BOX, { recursive: true });
  fs.mkdirSync(path.join(OUTSIDE, "pics"), { recursive: true });
  fs.writeFileSync(path.join(BOX, "in.txt"), "in");
  fs.writeFileSync(path.join(OUTSIDE, "secret.txt"), "secret");
  fs.writeFileSync(path.join(OUTSIDE, "pics", "a.jpg"), "jpg");
  fs.symlinkSync(OUTSIDE, path.join(BOX, "out"));
  fs.symlinkSync(path.join(OUTSIDE, "secret.txt"), path.join(BOX, "out-file"));
  fs.symlinkSync(path.join(OUTSIDE, "new.txt"), path.join(BOX, "dangling"));
  fs.symlinkSync(path.join(OUTSIDE, "pics"), path.join(BOX, "pics-link"));
  fs.symlinkSync(BOX, path.join(OUTSIDE, "to-box"));
  ({ driver, stop } = await startSession());
  await waitForPage(driver);
});

after(async () => {
  await stop?.();
});

const shown = (p) => `forbidden path: ${p.replaceAll("\0", "\\0")}`;
const write = (p, bytes = [119]) => invoke(driver, "plugin:fs|write_file", null, { raw: bytes, headers: { path: p } });

describe("file scope through the bridge", () => {
  it("refuses a path holding a NUL before any system call", async () => {
    const cases = [
      ["plugin:fs|exists", { path: `${TEMP}/..\0` }],
      ["plugin:fs|read_dir", { path: `${HOME}/..\0` }],
      ["plugin:fs|read_file", { path: `${HOME}/..\0x` }],
      ["plugin:fs|read_text_file", { path: `${BOX}/in.txt\0.jpg` }],
      ["plugin:fs|mkdir", { path: `${TEMP}/..\0made`, options: { recursive: true } }],
      ["plugin:opener|reveal_item_in_dir", { path: `${HOME}/..\0` }],
    ];
    for (const [cmd, args] of cases) {
      const r = await invoke(driver, cmd, args);
      assert.deepEqual([r.status, r.value], [400, shown(args.path)], cmd);
    }
    let r = await write(encodeURIComponent(`${HOME}/..\0x`));
    assert.deepEqual([r.status, r.value], [400, shown(`${HOME}/..\0x`)]);
    r = await invoke(driver, "plugin:dialog|save", { options: { defaultPath: `${HOME}/..\0x` } });
    assert.deepEqual([r.status, r.value], [400, shown(`${HOME}/..\0x`)]);
  });

  it("refuses links that lead out, also as the last name of a write", async () => {
    const refused = [
      ["plugin:fs|read_file", `${BOX}/out/secret.txt`],
      ["plugin:fs|exists", `${BOX}/out/secret.txt`],
      ["plugin:fs|read_dir", `${BOX}/out`],
      ["plugin:fs|mkdir", `${BOX}/out/made`],
      ["plugin:fs|read_file", `${BOX}/out-file`],
      ["plugin:fs|read_file", `${BOX}/pics-link/a.jpg`], // not granted yet
      ["plugin:fs|exists", `${OUTSIDE}/to-box/in.txt`], // a link in from outside
    ];
    for (const [cmd, p] of refused) {
      const r = await invoke(driver, cmd, { path: p });
      assert.deepEqual([r.status, r.value], [400, shown(p)], `${cmd} ${p}`);
    }
    for (const p of [`${BOX}/out-file`, `${BOX}/dangling`, `${BOX}/out/new.txt`]) {
      const r = await write(encodeURIComponent(p));
      assert.deepEqual([r.status, r.value], [400, shown(p)], p);
    }
    assert.equal(fs.readFileSync(path.join(OUTSIDE, "secret.txt"), "utf8"), "secret");
    assert.deepEqual(fs.readdirSync(OUTSIDE).sort(), ["pics", "secret.txt", "to-box"]);
  });

  it("takes .. and escapes in the path header as the system does", async () => {
    let r = await invoke(driver, "plugin:fs|read_text_file", { path: `${BOX}/../box/./in.txt` });
    assert.deepEqual([r.status, r.value], [200, "in"]);
    r = await invoke(driver, "plugin:fs|read_file", { path: `${BOX}/out/../home/box/in.txt` }); // out and back in
    assert.deepEqual([r.status, r.value], [200, [105, 110]]);
    r = await invoke(driver, "plugin:fs|exists", { path: `file://${BOX}/%2E%2E/%2E%2E/outside/secret.txt` });
    assert.deepEqual([r.status, r.value], [400, shown(`file://${BOX}/%2E%2E/%2E%2E/outside/secret.txt`)]);

    const up = `${HOME}/../outside/w.txt`;
    for (const header of [encodeURIComponent(up), up.replaceAll("/", "%2F"), up.replaceAll(".", "%2E")]) {
      r = await write(header);
      assert.deepEqual([r.status, r.value], [400, shown(up)], header);
    }
    // decoded once only: a folder "%2E%2E" that is not there
    r = await write(`${BOX}/%252E%252E/w.txt`);
    assert.equal(r.status, 400);
    assert.match(r.value, /^failed to open file /);
    // a name that is not UTF-8 stays in its folder
    r = await write(`${BOX}/caf%FF.txt`);
    assert.equal(r.ok, true, String(r.value));
    assert.ok(
      fs
        .readdirSync(BOX, { encoding: "buffer" })
        .some((n) => n.equals(Buffer.from([0x63, 0x61, 0x66, 0xff, 0x2e, 0x74, 0x78, 0x74]))),
    );
    assert.equal(fs.existsSync(path.join(OUTSIDE, "w.txt")), false);
  });

  it("reaches a granted folder that is itself a link", async () => {
    writeDialogScript([{ dialog: "open", answer: `${BOX}/pics-link` }]);
    let r = await invoke(driver, "plugin:dialog|open", { options: { directory: true } });
    assert.equal(r.value, `${BOX}/pics-link`);
    r = await invoke(driver, "plugin:fs|read_text_file", { path: `${BOX}/pics-link/a.jpg` });
    assert.deepEqual([r.status, r.value], [200, "jpg"]);
    // the grant names the link, not whatever else lies next to its target
    r = await invoke(driver, "plugin:fs|exists", { path: `${BOX}/out/secret.txt` });
    assert.equal(r.value, shown(`${BOX}/out/secret.txt`));
  });

  it("reveals nothing outside the scope", async () => {
    for (const p of ["/etc/shadow", "/etc/hostname", `${BOX}/out/secret.txt`, "relative.txt"]) {
      const r = await invoke(driver, "plugin:opener|reveal_item_in_dir", { path: p });
      assert.deepEqual([r.status, r.value], [400, shown(p)], p);
    }
    const r = await invoke(driver, "plugin:opener|reveal_item_in_dir", { path: `${BOX}/none.txt` });
    assert.deepEqual([r.status, r.value], [400, `path does not exist: ${BOX}/none.txt`]);
  });
});

describe("admission of other origins", () => {
  it("refuses calls from frames of other origins inside the served page", async () => {
    const server = http.createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end("<!doctype html><title>frame</title><p>another origin</p>");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    try {
      await driver.get(`${ORIGIN}/`);
      await waitForPage(driver);
      const frames = [`http://127.0.0.1:${server.address().port}/frame.html`, "data:text/html,<p>data frame</p>"];
      for (const src of frames) {
        await driver.executeAsyncScript(
          `const [src, done] = arguments;
           document.querySelectorAll("iframe.foreign").forEach((f) => f.remove());
           const f = document.createElement("iframe");
           f.className = "foreign"; f.src = src; f.onload = () => done();
           document.body.appendChild(f);`,
          src,
        );
        await driver.switchTo().frame(await driver.findElement({ css: "iframe.foreign" }));
        try {
          for (const cmd of ["get_settings", "plugin:fs|exists"]) {
            const r = await invoke(driver, cmd, { path: HOME }, { base: ORIGIN });
            assert.deepEqual([r.status, r.value], [400, `Command ${cmd} not allowed by ACL`], `${cmd} from ${src}`);
          }
        } finally {
          await driver.switchTo().defaultContent();
        }
      }
      // the served page itself is still admitted
      const r = await invoke(driver, "plugin:fs|exists", { path: HOME });
      assert.deepEqual([r.status, r.value], [200, true]);
    } finally {
      server.close();
    }
  });
});
