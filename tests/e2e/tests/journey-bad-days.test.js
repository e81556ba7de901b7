// Journey: bad days. The online service down for three runs, a server that
// refuses the key, a metadata.json broken by hand, a root folder on a
// read-only path and no keyring at all. Each starts from an empty HOME.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { createOnlineFake } from "../../fakes/online.mjs";
import { createSelbrookeFake } from "../../fakes/selbrooke.mjs";
import { dialogLog, invoke, ORIGIN, writeDialogScript } from "../harness.js";
import {
  button,
  byText,
  byTextIn,
  click,
  dialogsSince,
  find,
  firstRun,
  freshHome,
  history,
  launch,
  makePictures,
  navigate,
  seedGallery,
  seedSettings,
  shot,
  type,
  waitUntil,
  By,
} from "../journey.js";

// Chooses `folder` as root folder on the settings page and saves; answers the alert's text.
async function saveRoot(driver, folder) {
  const from = dialogLog().length;
  writeDialogScript([
    { dialog: "open", answer: folder },
    { dialog: "message", answer: null },
  ]);
  await click(driver, button("Browse"));
  await waitUntil(
    driver,
    async () => (await driver.findElement(By.id("settings-root-folder")).getAttribute("value")) === folder,
  );
  await click(driver, button("Save Settings"));
  await waitUntil(driver, async () => dialogsSince(from).some((d) => d.dialog === "message"), 15000, "no alert");
  return dialogsSince(from).find((d) => d.dialog === "message").arguments.message;
}

describe("journey: bad days", () => {
  describe("the online service down for three runs", () => {
    let online;
    let session;
    const connection = async (driver) =>
      (await history(driver))
        .filter((e) => e.kind === "connection")
        .reverse()
        .map((e) => [e.level, e.message]);
    const pendingCalls = () => online.requests.filter((r) => r.apiPath === "/api/Delivery/pending").length;

    before(async () => {
      online = createOnlineFake();
      await online.start();
      await online.stop();
    });
    after(async () => {
      await session?.stop();
      await online.stop();
    });

    it("records one Warning, then that the service is reachable again", async () => {
      const home = freshHome("down");
      const roots = ["A", "B"].map((n) => path.join(home.home, `Galleries ${n}`));
      for (const r of roots) fs.mkdirSync(r);
      session = await launch(home);
      const { driver } = session;
      await seedSettings(driver, { apiKey: "down-key", serverEndpoint: online.url, localRootFolder: roots[0] });
      // Run 1 at start; runs 2 and 3 when a new root folder restarts the timer.
      await driver.get(`${ORIGIN}/sync`);
      await find(driver, byText("Not reachable"));
      await navigate(driver, "Settings");
      assert.equal(await saveRoot(driver, roots[1]), "Settings saved successfully!");
      await saveRoot(driver, roots[0]);
      await navigate(driver, "Synchronization");
      await find(driver, byText("Not reachable"));
      const down = await connection(driver);
      assert.equal(down.length, 1, JSON.stringify(down));
      assert.equal(down[0][0], "Warning");
      assert.match(down[0][1], /^Ketterby is not reachable: .+/);
      await shot(driver, "journey8-service-down");

      await online.start(online.port);
      await navigate(driver, "Settings");
      await saveRoot(driver, roots[1]);
      await waitUntil(driver, async () => pendingCalls() >= 1, 15000);
      await navigate(driver, "Synchronization");
      await find(driver, byText("Reachable"));
      assert.deepEqual((await connection(driver)).slice(1), [["Info", "Ketterby is reachable again"]]);
      await shot(driver, "journey8-service-back");
    });
  });

  describe("a Selbrooke server that refuses the key", () => {
    let server;
    let session;
    before(async () => {
      server = createSelbrookeFake({ apiKey: "the-server-key" });
      await server.start();
    });
    after(async () => {
      await session?.stop();
      await server.stop();
    });

    it("shows the refusal on the settings page and on the gallery list", async () => {
      const home = freshHome("refused");
      session = await launch(home);
      const { driver } = session;
      await firstRun(driver, { key: "another-key", endpoint: "http://127.0.0.1:9" });
      await navigate(driver, "Settings");
      await type(driver, By.css('input[aria-label="Selbrooke"]'), server.url);
      await click(driver, button("Save and test"));
      await find(driver, byText("The Selbrooke server refused the account key (401)."));
      assert.equal(server.requests.at(-1).headers.apikey, "another-key");
      await shot(driver, "journey8-server-401");
      await navigate(driver, "Galleries");
      await find(
        driver,
        byTextIn("The Selbrooke galleries could not be loaded: The Selbrooke server refused the account key (401)."),
      );
      await shot(driver, "journey8-server-401-list");
    });
  });

  describe("a metadata.json broken by hand", () => {
    let session;
    after(async () => {
      await session?.stop();
    });

    it("answers the parse error and loses nothing on disk", async () => {
      const home = freshHome("broken");
      const root = path.join(home.home, "Galleries");
      fs.mkdirSync(root);
      const files = makePictures(path.join(home.home, "Shoot"), { "kept.jpg": ["-size", "300x200", "xc:#446688"] });
      session = await launch(home);
      const { driver } = session;
      await seedSettings(driver, { apiKey: "k", serverEndpoint: "http://127.0.0.1:9", localRootFolder: root });
      const good = await seedGallery(driver, { name: "Intact" }, Object.values(files));
      const bad = await seedGallery(driver, { name: "Broken" }, Object.values(files));
      const badFile = path.join(root, bad.galleryId, "metadata.json");
      const text = fs.readFileSync(badFile, "utf8");
      fs.writeFileSync(badFile, text.slice(0, text.length / 2));
      const snapshot = () =>
        [good, bad].flatMap((g) =>
          ["metadata.json", "originals/kept.jpg", "thumbnails/kept.jpg"].map((f) =>
            fs.readFileSync(path.join(root, g.galleryId, f)),
          ),
        );
      const beforeBytes = snapshot();

      const listing = await invoke(driver, "get_galleries");
      assert.equal(listing.ok, false);
      assert.match(listing.value, /^Failed to parse metadata: .+/);
      await driver.get(`${ORIGIN}/galleries`);
      await find(driver, byText("Galleries", "h1"));
      await driver.get(`${ORIGIN}/galleries/${good.galleryId}`);
      await driver.sleep(1000);
      await shot(driver, "journey8-broken-metadata");
      const afterBytes = snapshot();
      assert.equal(afterBytes.length, beforeBytes.length);
      afterBytes.forEach((b, i) => assert.ok(b.equals(beforeBytes[i]), `file ${i} unchanged`));
    });
  });

  describe("a root folder on a read-only path", () => {
    let session;
    after(async () => {
      await session?.stop();
    });

    it("saves the folder, and creating a gallery there fails and keeps the dialog", async () => {
      const home = freshHome("readonly");
      // sysfs takes no new folders, not even from root
      const root = "/sys/kernel";
      session = await launch(home);
      const { driver } = session;
      await firstRun(driver, { key: "ro-key", endpoint: "http://127.0.0.1:9" });
      await navigate(driver, "Settings");
      assert.equal(await saveRoot(driver, root), "Settings saved successfully!");
      await navigate(driver, "Galleries");
      await click(driver, button("New Gallery"));
      await type(driver, By.id("gallery-name"), "Nowhere");
      await click(driver, button("Create Gallery"));
      await driver.sleep(1000);
      await find(driver, byText("Create New Gallery"));
      assert.equal(await driver.findElement(By.id("gallery-name")).getAttribute("value"), "Nowhere");
      await shot(driver, "journey8-readonly-root");
      const r = await invoke(driver, "create_gallery", {
        request: {
          name: "Nowhere",
          description: null,
          galleryDate: null,
          isPublic: true,
          password: null,
          shouldSync: false,
          defaultPicturePrice: null,
        },
      });
      assert.equal(r.ok, false);
      assert.match(r.value, /^Failed to create gallery folder: .+/);
    });
  });

  describe("no keyring running", () => {
    let session;
    after(async () => {
      await session?.stop();
    });

    it("fails to save a key with the error text and leaves the store file as it was", async () => {
      const home = freshHome("nokeyring");
      session = await launch(home);
      await seedSettings(session.driver, { apiKey: null, serverEndpoint: "http://127.0.0.1:9" });
      await session.stop();
      const stored = fs.readFileSync(home.storeFile);

      // A session bus without a Secret Service behind it.
      session = await launch(home, { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(home.base, "no-bus")}` });
      const { driver } = session;
      await navigate(driver, "Settings");
      await type(driver, By.css('input[type="password"]'), "a-key-with-nowhere-to-go");
      const from = dialogLog().length;
      await click(driver, button("Save Settings"));
      // "Saving..." while the call runs, then the label again
      await waitUntil(driver, async () => (await driver.findElements(button("Save Settings"))).length === 1, 30000);
      await driver.sleep(500);
      assert.deepEqual(dialogsSince(from), [], "no success message");
      await shot(driver, "journey8-no-keyring");

      const r = await invoke(driver, "save_settings", {
        settings: {
          apiKey: "a-key-with-nowhere-to-go",
          serverEndpoint: "http://127.0.0.1:9",
          localRootFolder: "",
          owner: null,
          initialized: true,
        },
      });
      assert.equal(r.ok, false);
      assert.match(r.value, /^Failed to save settings: .+/);
      assert.ok(fs.readFileSync(home.storeFile).equals(stored), "store file untouched");
    });
  });
});
