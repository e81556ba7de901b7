// Journey: a gallery published to the online service (the fake peer): the
// body, the multipart parts, the headers, the history and the published marks;
// a second publication re-sends nothing; a refused one, retried as soon as the
// button is back, publishes.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { createOnlineFake } from "../../fakes/online.mjs";
import { invoke, ORIGIN } from "../harness.js";
import {
  byText,
  click,
  find,
  freshHome,
  history,
  launch,
  makePictures,
  navigate,
  readJsonFile,
  seedGallery,
  seedSettings,
  shot,
  waitUntil,
  By,
  until,
} from "../journey.js";

const KEY = "publish-key-0815";
let online;
let home;
let session;
let root;
let gallery;

const ingest = () => online.requests.filter((r) => r.apiPath.startsWith("/api/Ingest/gallery"));
const publishButton = By.css('button[aria-label="Sync with cloud"]');

async function publishAndWait(driver) {
  await click(driver, publishButton);
  await find(driver, By.css('[data-testid="publish-status"]'));
  // The status line goes when the publication has ended.
  await waitUntil(
    driver,
    async () => (await driver.findElements(By.css('[data-testid="publish-status"]'))).length === 0,
    30000,
    "publication end",
  );
}

before(async () => {
  online = createOnlineFake();
  await online.start();
  home = freshHome("publish");
  root = path.join(home.home, "Mes galeries");
  fs.mkdirSync(root);
  const files = makePictures(path.join(home.home, "Shoot"), {
    "ceremony.jpg": ["-size", "1600x1200", "xc:#806040"],
    "rings.png": ["-size", "900x900", "xc:#c0a020"],
    "coupe de champagne.webp": ["-size", "1200x800", "xc:#305070"],
  });
  session = await launch(home);
  await seedSettings(session.driver, { apiKey: KEY, serverEndpoint: online.url, localRootFolder: root });
  gallery = await seedGallery(
    session.driver,
    { name: "Été à Lyon", galleryDate: "2026-07-14T00:00:00Z", isPublic: true, defaultPicturePrice: 9.9 },
    Object.values(files),
  );
  await session.driver.get(`${ORIGIN}/galleries/${gallery.galleryId}`);
});

after(async () => {
  await session?.stop();
  await online.stop();
});

describe("journey: publishing", () => {
  it("publishes the gallery and its thumbnails with the right body, parts and headers", async () => {
    const { driver } = session;
    await find(driver, byText("Été à Lyon", "h1"));
    await publishAndWait(driver);

    const sent = ingest();
    assert.equal(sent.length, 4, sent.map((r) => r.path).join(", "));
    const [body, ...pictures] = sent;
    assert.equal(body.method, "POST");
    assert.equal(body.apiPath, "/api/Ingest/gallery");
    assert.deepEqual(body.json, {
      galleryId: gallery.galleryId,
      name: "Été à Lyon",
      date: "2026-07-14T00:00:00Z",
      isPublic: true,
      thumbnail: "ceremony.jpg",
      defaultPicturePrice: 9.9,
    });
    for (const r of sent) {
      assert.equal(r.headers["x-client"], "trevallion");
      assert.equal(r.headers.apikey, KEY);
    }
    const opened = (await invoke(driver, "get_gallery", { id: gallery.galleryId })).value;
    const remote = Object.keys(online.state.galleries)[0];
    assert.deepEqual(
      pictures.map((r) => r.apiPath).sort(),
      opened.pictures.map((p) => `/api/Ingest/gallery/${remote}/${p.id}`).sort(),
    );
    for (const r of pictures) {
      const file = r.parts.find((p) => p.name === "file");
      const dto = JSON.parse(Buffer.from(r.parts.find((p) => p.name === "ingestPictureDto").data).toString("utf8"));
      const picture = opened.pictures.find((p) => p.id === dto.pictureId);
      assert.deepEqual(dto, {
        galleryId: remote,
        pictureId: picture.id,
        fileName: picture.originalFileName,
        price: 9.9,
      });
      const thumbnail = fs.readFileSync(path.join(root, gallery.galleryId, "thumbnails", picture.originalFileName));
      assert.ok(Buffer.from(file.data).equals(thumbnail), `thumbnail bytes of ${picture.originalFileName}`);
    }

    const record = readJsonFile(path.join(root, gallery.galleryId, "metadata.json"));
    assert.equal(record.syncedToCloud, true);
    assert.deepEqual([...record.syncedPictures].sort(), ["ceremony.jpg", "coupe de champagne.webp", "rings.png"]);
    await find(driver, By.css('[data-testid="synced-fact"]'));
    await waitUntil(
      driver,
      async () => (await driver.findElements(By.css('[data-testid="picture-card"] [title="Synced"]'))).length === 3,
    );
    await shot(driver, "journey4-published");

    const messages = (await history(driver)).map((e) => `${e.level} ${e.kind} ${e.message}`).reverse();
    const ours = messages.filter((m) => !m.includes(" connection ") && !m.includes(" original "));
    assert.deepEqual(ours.slice(0, 2), [
      'Info gallery Synchronizing "Été à Lyon"...',
      'Info gallery Gallery "Été à Lyon" published on Ketterby',
    ]);
    assert.deepEqual(
      ours
        .slice(2, 5)
        .map((m) => m.replace(/Thumbnail .+ sent/, "Thumbnail * sent"))
        .sort(),
      [
        "Info picture Thumbnail * sent (1/3)",
        "Info picture Thumbnail * sent (2/3)",
        "Info picture Thumbnail * sent (3/3)",
      ],
    );
    assert.equal(ours[5], 'Info gallery Synchronization of "Été à Lyon" complete');
  });

  it("re-sends no thumbnail the second time", async () => {
    const { driver } = session;
    const before = ingest().length;
    await click(driver, publishButton);
    await find(driver, byText("All pictures are up to date.", "span"));
    await waitUntil(
      driver,
      async () => (await driver.findElements(By.css('[data-testid="publish-status"]'))).length === 0,
      30000,
    );
    const again = ingest().slice(before);
    assert.deepEqual(
      again.map((r) => r.apiPath),
      ["/api/Ingest/gallery"],
    );

    await navigate(driver, "Synchronization");
    await find(driver, byText("History"));
    await shot(driver, "journey4-history");
  });

  it("ends a publication that the service refuses with its history line", async () => {
    const { driver } = session;
    await driver.navigate().back();
    await find(driver, byText("Été à Lyon", "h1"));
    online.apiKey = "another-key";
    try {
      await click(driver, publishButton);
      await find(driver, byText("Sync failed", "span"));
      await waitUntil(
        driver,
        async () => (await driver.findElements(By.css('[data-testid="publish-status"]'))).length === 0,
        30000,
      );
    } finally {
      online.apiKey = null;
    }
    const [newest] = await history(driver);
    assert.deepEqual(
      [newest.level, newest.kind, newest.message],
      ["Error", "gallery", "Synchronization failed: 401 Invalid API key"],
    );
  });

  it("publishes when Publish is clicked again as soon as a refused publication has ended", async () => {
    const { driver } = session;
    online.apiKey = "another-key";
    try {
      await click(driver, publishButton);
      await find(driver, byText("Sync failed", "span"));
    } finally {
      online.apiKey = null;
    }
    const before = ingest().length;
    // the same button, clicked the moment the run gives it back
    const publish = await find(driver, publishButton);
    await driver.wait(until.elementIsEnabled(publish), 60000);
    await publish.click();
    await waitUntil(driver, async () => ingest().length > before, 30000, "a second publication");
    await waitUntil(
      driver,
      async () => (await driver.findElements(By.css('[data-testid="publish-status"]'))).length === 0,
      30000,
      "publication end",
    );
    assert.deepEqual(
      ingest()
        .slice(before)
        .map((r) => [r.apiPath, r.headers.apikey]),
      [["/api/Ingest/gallery", KEY]],
    );
    const [newest] = await history(driver);
    assert.deepEqual([newest.level, newest.message], ["Info", 'Synchronization of "Été à Lyon" complete']);
  });
});
