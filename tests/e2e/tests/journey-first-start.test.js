// Journey: the first start on an empty HOME, through the first-run screen to
// the dashboard, with the key kept in the keyring and not in the store file.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { createOnlineFake } from "../../fakes/online.mjs";
import {
  button,
  byText,
  click,
  find,
  freshHome,
  keyringEntry,
  launch,
  shot,
  storedSettings,
  type,
  By,
} from "../journey.js";

const KEY = "first-start-key-4711";
let online;
let home;
let session;

before(async () => {
  online = createOnlineFake();
  await online.start();
  home = freshHome("first-start");
});

after(async () => {
  await session?.stop();
  await online.stop();
});

describe("journey: first start", () => {
  it("leads from the first-run screen to the dashboard and keeps the key in the keyring", async () => {
    session = await launch(home);
    const { driver } = session;
    await find(driver, byText("Welcome to Trevallion", "h1"));
    const go = await find(driver, button("Continue"));
    assert.equal(await go.isEnabled(), false, "Continue waits for a key");
    await shot(driver, "journey1-first-run");

    await type(driver, By.id("setup-api-key"), KEY);
    await type(driver, By.id("setup-endpoint"), `${online.url}//`);
    await shot(driver, "journey1-first-run-filled");
    await click(driver, button("Continue"));

    await find(driver, byText("Dashboard", "h1"));
    await find(driver, By.css("aside nav"));
    await shot(driver, "journey1-dashboard");

    assert.equal(keyringEntry(), KEY);
    const text = fs.readFileSync(home.storeFile, "utf8");
    assert.equal(text.includes(KEY), false, "the key stays out of the store file");
    const stored = storedSettings(home);
    assert.equal(stored.initialized, true);
    assert.equal(stored.serverEndpoint, online.url);
  });

  it("starts on the dashboard the next time, here in the dark scheme", async () => {
    await session.stop();
    session = await launch(home, { GTK_THEME: "Adwaita:dark" });
    const { driver } = session;
    await find(driver, byText("Dashboard", "h1"));
    assert.equal(await driver.executeScript("return matchMedia('(prefers-color-scheme: dark)').matches"), true);
    await shot(driver, "journey1-dashboard-dark");
  });
});
