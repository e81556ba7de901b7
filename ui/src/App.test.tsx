import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import App from "./App";
import { DELIVERY_PERIOD_MS } from "./features/delivery/hooks/useDeliveryTimer";
import { useDeliveryStore } from "./features/delivery/stores/deliveryStore";
import { useSettingsStore, type AppSettings } from "./features/settings/stores/settingsStore";
import { deferred, installFakeBridge } from "./test/bridge";
import { resetSettingsStore } from "./test/stores";

const ready: AppSettings = {
  apiKey: "key",
  owner: null,
  dataFolder: null,
  localRootFolder: "/home/ann/Galleries",
  initialized: true,
  serverEndpoint: null,
};

let sync: ReturnType<typeof vi.fn<() => Promise<void>>>;

beforeEach(() => {
  resetSettingsStore();
  sync = vi.fn(async () => {});
  useDeliveryStore.setState({ sync });
  window.history.replaceState(null, "", "/");
});

afterEach(() => {
  vi.useRealTimers();
});

const setupHeading = () => screen.queryByRole("heading", { name: "Welcome to Trevallion", level: 1 });

describe("App start", () => {
  it("shows the first-run screen until get_settings answers, then the frame at / and runs delivery", async () => {
    const answer = deferred<AppSettings>();
    const bridge = installFakeBridge({ get_settings: () => answer.promise });
    render(<App />);

    expect(setupHeading()).toBeInTheDocument();
    expect(screen.queryByRole("navigation")).not.toBeInTheDocument();
    expect(sync).not.toHaveBeenCalled();

    answer.resolve(ready);
    expect(await screen.findByRole("navigation")).toBeInTheDocument();
    expect(setupHeading()).not.toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "Welcome to Trevallion", level: 2 })).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "Dashboard" })).toBeInTheDocument();
    expect(window.location.pathname).toBe("/");
    expect(sync).toHaveBeenCalledTimes(1);
    expect(bridge.callsOf("get_settings")).toHaveLength(1);
  });

  it.each([
    ["the default record", () => ({ ...ready, initialized: false, apiKey: null, localRootFolder: null })],
    [
      "a failing get_settings",
      () => {
        throw "Failed to read settings";
      },
    ],
  ])("keeps the first-run screen and runs no delivery with %s", async (_name, handler) => {
    installFakeBridge({ get_settings: handler });
    render(<App />);
    await waitFor(() => expect(useSettingsStore.getState().loading).toBe(false));
    expect(setupHeading()).toBeInTheDocument();
    expect(sync).not.toHaveBeenCalled();
  });
});

describe("delivery timer", () => {
  it("runs at once, every minute, and afresh when the root folder changes", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    installFakeBridge({ get_settings: () => ready });
    render(<App />);
    await screen.findByRole("navigation");
    expect(sync).toHaveBeenCalledTimes(1);

    act(() => vi.advanceTimersByTime(DELIVERY_PERIOD_MS - 1));
    expect(sync).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(1));
    expect(sync).toHaveBeenCalledTimes(2);

    act(() => vi.advanceTimersByTime(DELIVERY_PERIOD_MS / 2));
    act(() => useSettingsStore.setState({ settings: { ...ready, localRootFolder: "/mnt/other" } }));
    expect(sync).toHaveBeenCalledTimes(3);
    // the period restarts from the change, not from the old tick
    act(() => vi.advanceTimersByTime(DELIVERY_PERIOD_MS / 2));
    expect(sync).toHaveBeenCalledTimes(3);
    act(() => vi.advanceTimersByTime(DELIVERY_PERIOD_MS / 2));
    expect(sync).toHaveBeenCalledTimes(4);

    // an unrelated change does not restart it
    act(() => useSettingsStore.setState({ settings: { ...ready, localRootFolder: "/mnt/other", apiKey: "k2" } }));
    expect(sync).toHaveBeenCalledTimes(4);

    act(() => useSettingsStore.setState({ settings: { ...ready, initialized: false } }));
    act(() => vi.advanceTimersByTime(DELIVERY_PERIOD_MS * 3));
    expect(sync).toHaveBeenCalledTimes(4);
  });
});

describe("routes and frame", () => {
  async function startAt(path: string) {
    window.history.replaceState(null, "", path);
    installFakeBridge({ get_settings: () => ready });
    render(<App />);
    return screen.findByRole("navigation");
  }

  it("replaces an unknown path by / without a history entry", async () => {
    const before = window.history.length;
    await startAt("/nowhere/at/all");
    await waitFor(() => expect(window.location.pathname).toBe("/"));
    expect(window.history.length).toBe(before);
    // The router renders the new route in a transition, after the address has changed.
    expect(await screen.findByRole("heading", { name: "Dashboard" })).toBeInTheDocument();
  });

  it.each([
    ["/", "Dashboard"],
    ["/galleries", "Galleries"],
    ["/sync", "Synchronization"],
    ["/settings", "Settings"],
    ["/galleries/abc123DEF456", null],
  ])("on %s marks %s in the sidebar", async (path, active) => {
    const nav = await startAt(path);
    const current = within(nav)
      .getAllByRole("link")
      .filter((link) => link.getAttribute("aria-current") === "page")
      .map((link) => link.textContent);
    expect(current).toEqual(active ? [active] : []);
  });

  it("follows a sidebar link inside the page and keeps header buttons inert", async () => {
    const nav = await startAt("/");
    const user = userEvent.setup();
    await user.click(within(nav).getByRole("link", { name: "Galleries" }));
    expect(window.location.pathname).toBe("/galleries");
    expect(screen.getByRole("heading", { name: "Galleries", level: 1 })).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Notifications" }));
    await user.click(screen.getByRole("button", { name: "Profile" }));
    expect(window.location.pathname).toBe("/galleries");
    expect(screen.getByRole("img", { name: "Trevallion" })).toHaveAttribute("src", "/logo.svg");
    expect(screen.getByText("Trevallion v1.0.0")).toBeInTheDocument();
  });
});
