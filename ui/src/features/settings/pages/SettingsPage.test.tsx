import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../../shared/i18n";
import { SERVER_URL_KEY, useServerUrlStore } from "../stores/serverUrlStore";
import { DEFAULT_ENDPOINT, useSettingsStore, type AppSettings, type OwnerConfig } from "../stores/settingsStore";
import { deferred, installFakeBridge, type FakeBridge, type Handler } from "../../../test/bridge";
import { fakeDisk, useOnlineFake, useSelbrookeFake } from "../../../test/peers";
import { resetSettingsStore } from "../../../test/stores";
import SettingsPage from "./SettingsPage";

const online = useOnlineFake();
const selbrooke = useSelbrookeFake();

const owner: OwnerConfig = {
  name: "Anna",
  companyName: "Studio Nord",
  address: "1 rue du Port",
  email: "anna@example.com",
  logoPath: "/logo.png",
  watermarkPath: "/conf/watermark.png",
};

function loaded(record: Partial<AppSettings>) {
  useSettingsStore.setState({ settings: { initialized: true, dataFolder: "/data", ...record } });
}

let bridge: FakeBridge;
let saved: AppSettings[];
let alert: ReturnType<typeof vi.fn>;

/** The back end: save_settings answers the record with the watermark copied into /conf. */
function backEnd(extra: Record<string, Handler> = {}) {
  saved = [];
  bridge = installFakeBridge({
    save_settings: (args) => {
      const record = (args as { settings: AppSettings }).settings;
      saved.push(record);
      const path = record.owner?.watermarkPath ?? "";
      const copy = path === "" ? "" : `/conf/watermark.${path.split(".").pop()}`;
      return { ...record, owner: record.owner && { ...record.owner, watermarkPath: copy } };
    },
    ...fakeDisk({ "/conf/watermark.png": [1], "/conf/watermark.jpg": [2], "/pics/logo.jpg": [3] }),
    ...extra,
  });
}

const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
const saveButton = () => screen.getByRole("button", { name: /Save Settings|Saving/ });
const preview = () => screen.getByTestId("watermark-preview");
const readPaths = () => bridge.callsOf("plugin:fs|read_file").map((a) => (a as { path: string }).path);

async function show() {
  render(<SettingsPage />);
  // the formats card has loaded from the fake service
  await waitFor(() => expect(screen.getByRole("button", { name: "Add a format" })).toBeEnabled());
}

async function pressSave(user = userEvent.setup()) {
  await user.click(saveButton());
  await waitFor(() => expect(saveButton()).toBeEnabled());
}

beforeEach(() => {
  resetSettingsStore();
  localStorage.clear();
  useServerUrlStore.setState({ url: "" });
  loaded({ apiKey: "key-1", serverEndpoint: online.url, localRootFolder: "/photos", owner });
  backEnd();
  alert = vi.fn();
  vi.stubGlobal("alert", alert);
  let n = 0;
  URL.createObjectURL = vi.fn(() => `blob:${++n}`);
  URL.revokeObjectURL = vi.fn();
});
afterEach(async () => {
  await act(() => i18n.changeLanguage("en"));
});

describe("form from the store", () => {
  it("shows the loaded record", async () => {
    await show();
    expect(field("Server Endpoint").value).toBe(online.url);
    expect(field("Account Key").value).toBe("key-1");
    expect(field("Account Key").type).toBe("password");
    expect(field("Local Root Folder").value).toBe("/photos");
    expect(field("Local Root Folder").readOnly).toBe(true);
    expect(await screen.findByAltText("Watermark")).toBeInTheDocument();
    expect(readPaths()).toContain("/conf/watermark.png");
  });

  it.each([null, ""])(
    "endpoint %j shows the default, a record without owner saves six empty members",
    async (endpoint) => {
      loaded({ apiKey: null, serverEndpoint: endpoint, localRootFolder: null, owner: null });
      await show();
      expect(field("Server Endpoint").value).toBe(DEFAULT_ENDPOINT);
      expect(screen.getByRole("button", { name: "Default" })).toBeDisabled();
      expect(field("Account Key").value).toBe("");
      expect(field("Local Root Folder").value).toBe("");
      expect(field("Local Root Folder").placeholder).toBe("No folder selected");
      expect(preview()).toHaveTextContent("No watermark selected");

      await pressSave();
      expect(saved).toEqual([
        {
          initialized: true,
          dataFolder: "/data",
          apiKey: "",
          serverEndpoint: DEFAULT_ENDPOINT,
          localRootFolder: "",
          owner: { name: "", companyName: "", address: "", email: "", logoPath: "", watermarkPath: "" },
        },
      ]);
      expect(alert).toHaveBeenCalledWith("Settings saved successfully!");
    },
  );

  it("sets the form again from a new record, the owner only when the record has one", async () => {
    await show();
    act(() => loaded({ apiKey: "key-9", serverEndpoint: "https://other.example", localRootFolder: null, owner: null }));
    expect(field("Account Key").value).toBe("key-9");
    expect(field("Server Endpoint").value).toBe("https://other.example");
    expect(field("Local Root Folder").value).toBe("");
    expect(await screen.findByAltText("Watermark")).toBeInTheDocument();
  });
});

describe("endpoint and key", () => {
  it.each([
    ["  https://shop.example/api///  ", "https://shop.example/api"],
    ["https://shop.example", "https://shop.example"],
    ["   ", DEFAULT_ENDPOINT],
    ["", DEFAULT_ENDPOINT],
    [" / ", DEFAULT_ENDPOINT],
  ])("saves %j as %j", async (typed, sent) => {
    const user = userEvent.setup();
    await show();
    await user.clear(field("Server Endpoint"));
    if (typed !== "") await user.type(field("Server Endpoint"), typed);
    await pressSave(user);
    expect(saved.at(-1)!.serverEndpoint).toBe(sent);
  });

  it("Default puts the default address back", async () => {
    const user = userEvent.setup();
    await show();
    await user.click(screen.getByRole("button", { name: "Default" }));
    expect(field("Server Endpoint").value).toBe(DEFAULT_ENDPOINT);
    expect(screen.getByRole("button", { name: "Default" })).toBeDisabled();
    await user.type(field("Server Endpoint"), "/");
    expect(screen.getByRole("button", { name: "Default" })).toBeEnabled();
  });

  it("sends the key as typed and reloads the formats with it", async () => {
    const user = userEvent.setup();
    await show();
    const gets = () => online.requests.filter((r) => r.method === "GET");
    expect(gets()).toHaveLength(1);
    await user.clear(field("Account Key"));
    await user.type(field("Account Key"), " key-2 ");
    await pressSave(user);
    expect(saved.at(-1)!.apiKey).toBe(" key-2 ");
    await waitFor(() => expect(gets()).toHaveLength(2));
    expect(gets()[1].headers.apikey).toBe("key-2");
  });
});

describe("saving", () => {
  it("shows the failure's text under the button, keeps the form and retries the same form", async () => {
    const user = userEvent.setup();
    let fail = true;
    backEnd({
      save_settings: (args) => {
        saved.push((args as { settings: AppSettings }).settings);
        if (fail) throw "Failed to save settings: disk full";
        return (args as { settings: AppSettings }).settings;
      },
    });
    await show();
    await user.clear(field("Account Key"));
    await user.type(field("Account Key"), "new-key");
    await pressSave(user);
    expect(useSettingsStore.getState().error).toBe("Failed to save settings: disk full");
    expect(alert).not.toHaveBeenCalled();
    expect(screen.getByRole("alert")).toHaveTextContent(
      "The settings could not be saved: Failed to save settings: disk full",
    );
    expect(field("Account Key").value).toBe("new-key");

    fail = false;
    await pressSave(user);
    expect(saved).toHaveLength(2);
    expect(saved[1]).toEqual(saved[0]);
    expect(alert).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("is disabled and reads Saving... while the store is loading", async () => {
    const user = userEvent.setup();
    const answer = deferred<AppSettings>();
    backEnd({ save_settings: () => answer.promise });
    await show();
    await user.click(saveButton());
    expect(saveButton()).toBeDisabled();
    expect(saveButton()).toHaveTextContent("Saving...");
    answer.resolve({ ...useSettingsStore.getState().settings });
    await waitFor(() => expect(saveButton()).toHaveTextContent("Save Settings"));
  });
});

describe("root folder", () => {
  it.each<[string, () => unknown, string]>([
    ["a chosen folder", () => "/home/anna/Galeries", "/home/anna/Galeries"],
    ["a cancel", () => null, "/photos"],
    ["an empty answer", () => "", "/photos"],
    ["a list", () => ["/a", "/b"], "/photos"],
  ])("%s", async (_label, answer, shown) => {
    const user = userEvent.setup();
    backEnd({ "plugin:dialog|open": answer });
    await show();
    await user.click(screen.getByRole("button", { name: "Browse" }));
    await waitFor(() => expect(bridge.callsOf("plugin:dialog|open")).toHaveLength(1));
    expect(bridge.callsOf("plugin:dialog|open")[0]).toEqual({
      options: { directory: true, multiple: false, title: "Select Local Root Folder" },
    });
    await waitFor(() => expect(field("Local Root Folder").value).toBe(shown));
  });

  it("writes a failing chooser to the console and keeps the field", async () => {
    const user = userEvent.setup();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    backEnd({
      "plugin:dialog|open": () => {
        throw "dialog unavailable";
      },
    });
    await show();
    await user.click(screen.getByRole("button", { name: "Browse" }));
    await waitFor(() => expect(error).toHaveBeenCalledWith("Error selecting folder:", "dialog unavailable"));
    expect(field("Local Root Folder").value).toBe("/photos");
  });

  it("saves an unchosen folder as the empty text", async () => {
    loaded({ apiKey: "key-1", serverEndpoint: online.url, localRootFolder: null, owner });
    await show();
    await pressSave();
    expect(saved[0].localRootFolder).toBe("");
  });
});

describe("watermark", () => {
  it("previews the chosen file, then the back end's copy after saving", async () => {
    const user = userEvent.setup();
    backEnd({ "plugin:dialog|open": () => ["/pics/logo.jpg"] });
    await show();
    await user.click(screen.getByRole("button", { name: "Select Watermark" }));
    expect(bridge.callsOf("plugin:dialog|open")[0]).toEqual({
      options: { multiple: false, filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg"] }] },
    });
    await waitFor(() => expect(readPaths().at(-1)).toBe("/pics/logo.jpg"));

    await pressSave(user);
    expect(saved[0].owner).toEqual({ ...owner, watermarkPath: "/pics/logo.jpg" });
    await waitFor(() => expect(readPaths().at(-1)).toBe("/conf/watermark.jpg"));
    expect(useSettingsStore.getState().settings.owner?.watermarkPath).toBe("/conf/watermark.jpg");
  });

  it("shows the copy of each save, of a second one too, and again when the page comes back", async () => {
    const user = userEvent.setup();
    const disk = new Map([
      ["/conf/watermark.png", [1]],
      ["/pics/first.png", [2, 2]],
      ["/pics/second.png", [3, 3, 3]],
    ]);
    const picks = ["/pics/first.png", "/pics/second.png"];
    const made: Blob[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => `blob:${made.push(blob)}`);
    backEnd({
      "plugin:dialog|open": () => picks.shift(),
      // the copy always lands on "watermark.png"
      save_settings: (args) => {
        const record = (args as { settings: AppSettings }).settings;
        disk.set("/conf/watermark.png", disk.get(record.owner!.watermarkPath)!);
        return { ...record, owner: { ...record.owner!, watermarkPath: "/conf/watermark.png" } };
      },
      "plugin:fs|read_file": (args) => new Uint8Array(disk.get((args as { path: string }).path)!),
    });
    const shownSize = () => {
      const src = screen.getByRole("img", { name: "Watermark" }).getAttribute("src") ?? "";
      return made[Number(src.slice("blob:".length)) - 1]?.size;
    };
    const page = render(<SettingsPage />);
    await waitFor(() => expect(shownSize()).toBe(1));

    for (const size of [2, 3]) {
      await user.click(screen.getByRole("button", { name: "Select Watermark" }));
      await waitFor(() => expect(shownSize()).toBe(size));
      await pressSave(user);
      expect(useSettingsStore.getState().settings.owner?.watermarkPath).toBe("/conf/watermark.png");
      await waitFor(() => expect(readPaths().at(-1)).toBe("/conf/watermark.png"));
      await waitFor(() => expect(shownSize()).toBe(size));
    }

    page.unmount();
    render(<SettingsPage />);
    await waitFor(() => expect(shownSize()).toBe(3));
  });

  it("keeps the watermark on a cancel", async () => {
    const user = userEvent.setup();
    backEnd({ "plugin:dialog|open": () => null });
    await show();
    await user.click(screen.getByRole("button", { name: "Select Watermark" }));
    await pressSave(user);
    expect(saved[0].owner?.watermarkPath).toBe("/conf/watermark.png");
  });

  it("removes the watermark and saves the empty text, the other members unchanged", async () => {
    const user = userEvent.setup();
    await show();
    await user.click(screen.getByRole("button", { name: "Remove watermark" }));
    expect(preview()).toHaveTextContent("No watermark selected");
    expect(screen.queryByRole("button", { name: "Remove watermark" })).toBeNull();
    await pressSave(user);
    expect(saved[0].owner).toEqual({ ...owner, watermarkPath: "" });
  });
});

describe("Selbrooke server", () => {
  const serverField = () => screen.getByRole("textbox", { name: "Selbrooke" }) as HTMLInputElement;
  const testButton = () => screen.getByRole("button", { name: /Save and test|Testing/ });

  it("starts from the stored address", async () => {
    useServerUrlStore.setState({ url: "http://192.168.1.20:5000" });
    await show();
    expect(serverField().value).toBe("http://192.168.1.20:5000");
  });

  it("stores the trimmed address, tests it and reports the connection", async () => {
    const user = userEvent.setup();
    await show();
    await user.type(serverField(), `  ${selbrooke.url}// `);
    await user.click(testButton());
    expect(await screen.findByText("Connected to the Selbrooke.")).toBeInTheDocument();
    expect(localStorage.getItem(SERVER_URL_KEY)).toBe(selbrooke.url);
    expect(selbrooke.requests.map((r) => `${r.method} ${r.path} ${r.headers.apikey}`)).toEqual([
      "GET /api/Gallery key-1",
    ]);
    expect(saved).toHaveLength(0);
  });

  it("shows the client's failure and keeps the address stored", async () => {
    const user = userEvent.setup();
    selbrooke.fail({ status: 401, body: "" });
    await show();
    await user.type(serverField(), selbrooke.url);
    await user.click(testButton());
    expect(await screen.findByRole("status")).toHaveTextContent("The Selbrooke server refused the account key (401).");
    expect(localStorage.getItem(SERVER_URL_KEY)).toBe(selbrooke.url);
  });

  it("is disabled while testing", async () => {
    const user = userEvent.setup();
    selbrooke.fail({ hang: true });
    await show();
    await user.type(serverField(), selbrooke.url);
    await user.click(testButton());
    expect(testButton()).toBeDisabled();
    expect(testButton()).toHaveTextContent("Testing...");
    await selbrooke.waitFor((requests) => requests.length === 1);
    selbrooke.releaseHeld();
    expect(await screen.findByText("Connected to the Selbrooke.")).toBeInTheDocument();
    expect(testButton()).toBeEnabled();
  });

  it.each(["", "   ", " // "])("an address of %j removes the stored one without a request", async (typed) => {
    const user = userEvent.setup();
    localStorage.setItem(SERVER_URL_KEY, selbrooke.url);
    useServerUrlStore.setState({ url: selbrooke.url });
    await show();
    await user.clear(serverField());
    if (typed !== "") await user.type(serverField(), typed);
    await user.click(testButton());
    expect(await screen.findByText("Selbrooke removed.")).toBeInTheDocument();
    expect(localStorage.getItem(SERVER_URL_KEY)).toBeNull();
    expect(useServerUrlStore.getState().url).toBe("");
    expect(selbrooke.requests).toHaveLength(0);
  });
});

describe("language", () => {
  it("switches every text at once, without saving, and remembers it", async () => {
    const user = userEvent.setup();
    await show();
    expect(screen.getByRole("button", { name: "English" })).toHaveAttribute("aria-pressed", "true");
    await user.click(screen.getByRole("button", { name: "Français" }));
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent(i18n.getFixedT("fr")("settings.title"));
    expect(screen.getByRole("button", { name: i18n.getFixedT("fr")("settings.save_settings") })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Français" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByRole("button", { name: "English" })).toHaveAttribute("aria-pressed", "false");
    expect(localStorage.getItem("i18nextLng")).toBe("fr");
    expect(bridge.calls.filter((c) => c.cmd === "save_settings")).toHaveLength(0);
  });

  it("counts a regional variant as its language", async () => {
    await act(() => i18n.changeLanguage("en-GB"));
    await show();
    expect(screen.getByRole("button", { name: "English" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByRole("button", { name: "Français" })).toHaveAttribute("aria-pressed", "false");
  });
});
