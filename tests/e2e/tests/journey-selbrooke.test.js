// Journey: a self-hosted Selbrooke server (the fake peer): its address saved
// and tested, a gallery created on it, seven pictures uploaded in three
// requests, one deleted, the server's thumbnails shown.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { createOnlineFake } from "../../fakes/online.mjs";
import { createSelbrookeFake } from "../../fakes/selbrooke.mjs";
import { dialogLog, ORIGIN, writeDialogScript } from "../harness.js";
import {
  button,
  byText,
  click,
  dialogsSince,
  find,
  freshHome,
  hoverClick,
  launch,
  makePictures,
  navigate,
  seedSettings,
  shot,
  type,
  waitUntil,
  By,
} from "../journey.js";

const KEY = "selbrooke-key";
let online;
let server;
let home;
let session;
let files;
let galleryId;

const cards = (driver) => driver.findElements(By.css('[data-testid="picture-card"]'));
const loaded = (driver) =>
  driver.executeScript(
    `return Array.from(document.querySelectorAll('[data-testid="picture-card"] img')).filter((i) => i.complete && i.naturalWidth > 0).map((i) => i.src)`,
  );

before(async () => {
  online = createOnlineFake();
  await online.start();
  server = createSelbrookeFake({ apiKey: KEY });
  await server.start();
  home = freshHome("selbrooke");
  const root = path.join(home.home, "Galleries");
  fs.mkdirSync(root);
  const colours = ["#aa3030", "#30aa30", "#3030aa", "#aaaa30", "#30aaaa", "#aa30aa", "#707070"];
  files = makePictures(
    path.join(home.home, "Shoot"),
    Object.fromEntries(colours.map((c, i) => [`p${i + 1}.jpg`, ["-size", "640x480", `xc:${c}`]])),
  );
  session = await launch(home);
  await seedSettings(session.driver, { apiKey: KEY, serverEndpoint: online.url, localRootFolder: root });
  await session.driver.get(`${ORIGIN}/settings`);
});

after(async () => {
  await session?.stop();
  await server.stop();
  await online.stop();
});

describe("journey: self-hosted server", () => {
  it("saves and tests the server's address", async () => {
    const { driver } = session;
    await type(driver, By.css('input[aria-label="Selbrooke"]'), `  ${server.url}/ `);
    await click(driver, button("Save and test"));
    await find(driver, byText("Connected to the Selbrooke."));
    assert.equal(await driver.executeScript("return localStorage.getItem('trevallion.selbrookeUrl')"), server.url);
    const test = server.requests.at(-1);
    assert.deepEqual([test.method, test.apiPath, test.headers.apikey], ["GET", "/api/Gallery", KEY]);
    await shot(driver, "journey7-connected");
  });

  it("creates a gallery on the server", async () => {
    const { driver } = session;
    await navigate(driver, "Galleries");
    await click(driver, button("New Gallery"));
    await click(driver, By.xpath('//button[@aria-pressed and .//div[normalize-space(.)="Selbrooke"]]'));
    await type(driver, By.id("gallery-name"), "Baptême de Jules");
    await type(driver, By.id("gallery-price"), "4");
    await shot(driver, "journey7-create-on-server");
    await click(driver, button("Create Gallery"));
    await find(driver, byText("Baptême de Jules", "h1"));
    const address = new URL(await driver.getCurrentUrl());
    assert.equal(address.searchParams.get("src"), "server");
    galleryId = address.pathname.split("/").at(-1);
    assert.deepEqual(
      server.state.galleries.map((g) => [g.galleryId, g.name, g.defaultPicturePrice]),
      [[galleryId, "Baptême de Jules", 4]],
    );
  });

  it("uploads seven pictures in three requests and shows the server's thumbnails", async () => {
    const { driver } = session;
    const from = dialogLog().length;
    const before = server.requests.length;
    writeDialogScript([{ dialog: "open", answer: Object.values(files) }]);
    await click(driver, button("Add Photos"));
    await waitUntil(driver, async () => (await loaded(driver)).length === 7, 30000, "seven thumbnails");
    assert.equal(dialogsSince(from).length, 1);
    const uploads = server.requests.slice(before).filter((r) => r.method === "POST");
    assert.deepEqual(
      uploads.map((r) => r.parts.map((p) => p.filename)),
      [["p1.jpg", "p2.jpg", "p3.jpg"], ["p4.jpg", "p5.jpg", "p6.jpg"], ["p7.jpg"]],
    );
    for (const r of uploads) assert.equal(r.headers.apikey, KEY);
    const sources = await loaded(driver);
    assert.ok(
      sources.every((s) => s.startsWith(`${server.url}/api/Gallery/${galleryId}/thumbnails/`)),
      sources[0],
    );
    await shot(driver, "journey7-seven-thumbnails");
  });

  it("deletes one picture on the server", async () => {
    const { driver } = session;
    writeDialogScript([{ dialog: "ask", answer: true }]);
    const card = (await cards(driver))[2];
    await hoverClick(driver, card, "Delete");
    await waitUntil(driver, async () => (await cards(driver)).length === 6, 15000, "six pictures");
    const removal = server.requests.filter((r) => r.method === "DELETE");
    assert.equal(removal.length, 1);
    assert.match(removal[0].apiPath, new RegExp(`^/api/Gallery/${galleryId}/pictures/pic\\d+$`));
    assert.deepEqual(
      server.state.galleries[0].pictures.map((p) => p.originalFileName),
      ["p1.jpg", "p2.jpg", "p4.jpg", "p5.jpg", "p6.jpg", "p7.jpg"],
    );
    await waitUntil(driver, async () => (await loaded(driver)).length === 6, 15000);
    await navigate(driver, "Galleries");
    await find(driver, byText("Baptême de Jules", "h3"));
    await shot(driver, "journey7-gallery-list");
  });
});
