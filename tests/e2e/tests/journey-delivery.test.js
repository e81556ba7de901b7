// Journey: the online service asks for three originals: one that is here, one
// whose file is gone and one of a gallery that lives elsewhere. The program is
// restarted so the run at start handles them (the period is not shortened).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { createOnlineFake } from "../../fakes/online.mjs";
import { ORIGIN } from "../harness.js";
import {
  byText,
  byTextIn,
  find,
  freshHome,
  history,
  launch,
  makePictures,
  navigate,
  seedGallery,
  seedSettings,
  shot,
  By,
} from "../journey.js";

let online;
let home;
let session;
let root;
let gallery;
let original;

const deliveries = () => online.requests.filter((r) => r.method === "POST" && r.apiPath.startsWith("/api/Delivery/"));

before(async () => {
  online = createOnlineFake();
  await online.start();
  home = freshHome("delivery");
  root = path.join(home.home, "Galleries");
  fs.mkdirSync(root);
  const files = makePictures(path.join(home.home, "Shoot"), {
    "mariée.jpg": ["-size", "1800x1200", "plasma:fractal"],
  });
  const first = await launch(home);
  await seedSettings(first.driver, { apiKey: "delivery-key", serverEndpoint: online.url, localRootFolder: root });
  gallery = await seedGallery(first.driver, { name: "Mariage" }, Object.values(files));
  await first.stop();
  original = fs.readFileSync(path.join(root, gallery.galleryId, "originals", "mariée.jpg"));
  online.state.pending = [
    { orderId: 501, orderItemId: 9001, galleryId: gallery.galleryId, pictureFilename: "mariée.jpg" },
    { orderId: 502, orderItemId: 9002, galleryId: gallery.galleryId, pictureFilename: "groom.jpg" },
    { orderId: 503, orderItemId: 9003, galleryId: "Elsewhere0001", pictureFilename: "guest.jpg" },
  ];
});

after(async () => {
  await session?.stop();
  await online.stop();
});

describe("journey: delivery of originals", () => {
  it("delivers the original that is here at the run at start", async () => {
    session = await launch(home);
    await online.waitFor((rs) => rs.some((r) => r.apiPath.startsWith("/api/Delivery/501/")), 30000);
    const sent = deliveries();
    assert.deepEqual(
      sent.map((r) => r.apiPath),
      ["/api/Delivery/501/items/9001"],
    );
    const file = sent[0].parts.find((p) => p.name === "file");
    assert.equal(file.filename, "mariée.jpg");
    assert.ok(Buffer.from(file.data).equals(original), "the service holds the original's bytes");
    assert.equal(sent[0].headers.apikey, "delivery-key");
  });

  it("shows the waiting and the failed original in the banner", async () => {
    const { driver } = session;
    await find(
      driver,
      byTextIn("Waiting to deliver the original files of 1 paid photo(s). Keep Trevallion open and online."),
    );
    await find(
      driver,
      byTextIn(
        "1 original file(s) could not be delivered. Check that they still exist in the gallery’s originals folder:",
      ),
    );
    await find(driver, byText(`${gallery.galleryId} / groom.jpg`, "li"));
    assert.equal((await driver.findElements(byTextIn("guest.jpg"))).length, 0, "the foreign gallery is not listed");
    await shot(driver, "journey5-banner");
  });

  it("shows the state and the history on the sync page", async () => {
    const { driver } = session;
    await navigate(driver, "Synchronization");
    await find(driver, byText("Reachable"));
    await find(driver, byText("1 waiting"));
    await find(driver, byText("1 could not be delivered"));
    const entries = (await history(driver)).reverse().map((e) => [e.level, e.kind, e.message, e.galleryId]);
    const kb = Math.round(original.length / 1024);
    assert.deepEqual(entries.slice(0, 2), [
      ["Info", "original", "Ketterby asks for 3 original file(s) of paid orders", undefined],
      ["Info", "original", `Original mariée.jpg delivered for order 501 (${kb} KB)`, gallery.galleryId],
    ]);
    assert.equal(entries.length, 3);
    const [level, kind, message, id] = entries[2];
    assert.deepEqual([level, kind, id], ["Error", "original", gallery.galleryId]);
    assert.match(message, /^Original groom\.jpg of order 502 not delivered: .+/);
    await find(driver, byText(message));
    await shot(driver, "journey5-sync-page");

    await driver.get(`${ORIGIN}/sync`);
    await find(driver, byText("Problems only"));
    await driver.findElement(By.css('input[type="checkbox"]')).click();
    await find(driver, byText(message));
    await shot(driver, "journey5-problems-only");

    await driver.findElement(By.xpath('//button[normalize-space(.)="Clear"]')).click();
    await find(driver, byText("Nothing recorded yet. Synchronize a gallery to see its progress here."));
    assert.deepEqual(await history(driver), []);
  });
});
