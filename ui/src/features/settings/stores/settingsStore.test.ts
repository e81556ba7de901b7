import { beforeEach, describe, expect, it } from "vitest";
import { deferred, installFakeBridge } from "../../../test/bridge";
import { resetSettingsStore } from "../../../test/stores";
import { normalizeEndpoint, useSettingsStore, type AppSettings } from "./settingsStore";

const stored: AppSettings = {
  apiKey: "key-1",
  owner: {
    name: "Ann",
    companyName: "Ann Photo",
    address: "1 Road",
    email: "ann@example.com",
    logoPath: "",
    watermarkPath: "/cfg/watermark.png",
  },
  dataFolder: null,
  localRootFolder: "/home/ann/Galleries",
  initialized: true,
  serverEndpoint: "https://api.example.com",
};

const state = () => useSettingsStore.getState();

beforeEach(resetSettingsStore);

describe("useSettingsStore", () => {
  it("starts with only initialized false and an empty endpoint", () => {
    expect(state().settings).toEqual({ initialized: false, serverEndpoint: "" });
    expect(state().loading).toBe(false);
    expect(state().error).toBeNull();
  });

  it("loads the back end's record, with one loading flag while the call runs", async () => {
    const answer = deferred<AppSettings>();
    const bridge = installFakeBridge({ get_settings: () => answer.promise });
    const done = state().loadSettings();
    expect(state().loading).toBe(true);
    answer.resolve(stored);
    await done;
    expect(state()).toMatchObject({ settings: stored, loading: false, error: null });
    expect(bridge.callsOf("get_settings")).toEqual([{}]);
  });

  it("keeps its settings and the command's text when a call fails", async () => {
    installFakeBridge({
      get_settings: () => {
        throw "Failed to read settings: denied";
      },
      save_settings: () => {
        throw "invalid args `settings` for command `save_settings`: missing field `initialized`";
      },
    });
    await state().loadSettings();
    expect(state()).toMatchObject({
      settings: { initialized: false, serverEndpoint: "" },
      loading: false,
      error: "Failed to read settings: denied",
    });

    useSettingsStore.setState({ settings: stored, error: null });
    await state().saveSettings({ localRootFolder: "/elsewhere" });
    expect(state().settings).toBe(stored);
    expect(state().error).toBe("invalid args `settings` for command `save_settings`: missing field `initialized`");
  });

  it("saves every loaded member with the changes merged shallowly over them", async () => {
    const bridge = installFakeBridge({
      get_settings: () => stored,
      save_settings: (args) => ({ ...(args as { settings: AppSettings }).settings, dataFolder: "/stored" }),
    });
    await state().loadSettings();

    await state().saveSettings({ initialized: true });
    expect(bridge.callsOf("save_settings")[0]).toEqual({ settings: stored });

    const owner = { name: "Bo", companyName: "", address: "", email: "", logoPath: "", watermarkPath: "" };
    await state().saveSettings({ owner });
    expect((bridge.callsOf("save_settings")[1] as { settings: AppSettings }).settings.owner).toEqual(owner);

    // the answer, not the sent record, becomes the settings
    expect(state().settings.dataFolder).toBe("/stored");
    expect(state().error).toBeNull();
  });

  it("clears a previous error when a call succeeds", async () => {
    useSettingsStore.setState({ error: "old" });
    installFakeBridge({ get_settings: () => stored });
    await state().loadSettings();
    expect(state().error).toBeNull();
  });
});

describe("normalizeEndpoint", () => {
  it.each([
    ["  https://api.example.com  ", "https://api.example.com"],
    ["https://api.example.com///", "https://api.example.com"],
    ["https://api.example.com/v2/ ", "https://api.example.com/v2"],
    ["   ", ""],
    ["///", ""],
    ["https://a.example.com/x/y", "https://a.example.com/x/y"],
  ])("%o becomes %o", (typed, saved) => {
    expect(normalizeEndpoint(typed)).toBe(saved);
  });
});
