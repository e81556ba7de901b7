// Behaviour across program runs and start-up modes: web storage kept between
// runs, and the development mode that loads pages from a development server.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { invoke, ORIGIN, startSession, waitForPage } from "../harness.js";

describe("program runs", () => {
  it("keeps web storage from one run to the next", async () => {
    let { driver, stop } = await startSession();
    try {
      await waitForPage(driver);
      await driver.executeScript("localStorage.setItem('trevallion.selbrookeUrl', 'http://192.0.2.7:8080')");
    } finally {
      await stop();
    }
    ({ driver, stop } = await startSession());
    try {
      await waitForPage(driver);
      assert.equal(await driver.getCurrentUrl(), `${ORIGIN}/`);
      assert.equal(
        await driver.executeScript("return localStorage.getItem('trevallion.selbrookeUrl')"),
        "http://192.0.2.7:8080",
      );
    } finally {
      await stop();
    }
  });

  it("loads the pages from the development server named in the environment", async () => {
    const server = http.createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end("<!doctype html><title>dev server</title><div id=root>dev</div>");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    const devUrl = `http://127.0.0.1:${server.address().port}/`;
    const { driver, stop } = await startSession({ env: { TREVALLION_DEV_URL: devUrl } });
    try {
      await waitForPage(driver);
      assert.equal(await driver.getTitle(), "dev server");
      const base = await driver.executeScript("return window.__TREVALLION_IPC_BASE__");
      assert.equal(base, ORIGIN);
      const r = await invoke(driver, "get_settings", {}, { base });
      assert.equal(r.ok, true, String(r.value));
      assert.equal(r.value.initialized, false);
    } finally {
      await stop();
      server.close();
    }
  });
});
