import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import { changeLanguage } from "../../../shared/i18n";
import { useDeliveryStore } from "../stores/deliveryStore";
import { useSettingsStore } from "../../settings/stores/settingsStore";
import { useSyncLogStore, type SyncLogEntry } from "../stores/syncLogStore";
import SyncPage, { formatEntryTime, formatLastRun } from "./SyncPage";

const tiles = () =>
  screen.getAllByText(/^(Ketterby|Originals of paid orders|Last check)$/).map((c) => c.parentElement!);
const rows = () => within(screen.getByRole("list")).getAllByRole("listitem");

function entry(id: number, level: SyncLogEntry["level"], message: string, galleryId?: string): SyncLogEntry {
  return {
    id,
    at: new Date(2026, 2, 7, 9, 5, 3).toISOString(),
    level,
    kind: "picture",
    message,
    ...(galleryId ? { galleryId } : {}),
  };
}

beforeEach(async () => {
  await changeLanguage("en");
  localStorage.clear();
  useSettingsStore.setState({ settings: { initialized: true, serverEndpoint: "https://shop.example" } });
});

describe("tiles", () => {
  it("before the first run: reachable with a primary dot, no last check", () => {
    render(<SyncPage />);
    const [cloud, originals, last] = tiles();
    expect(cloud).toHaveTextContent("Reachable");
    expect(cloud).toHaveTextContent("https://shop.example");
    expect(screen.getByTestId("reachability-dot")).toHaveClass("bg-primary-500");
    expect(originals).toHaveTextContent("0 waiting");
    expect(originals).toHaveTextContent("Sent while this app is open");
    expect(last).toHaveTextContent("—");
    expect(last).toHaveTextContent("Every minute while the app is open");
  });

  it("after a run that did not reach the service: not reachable with a red dot", () => {
    useDeliveryStore.setState({ error: "Network Error", lastRun: Date.now() });
    render(<SyncPage />);
    expect(tiles()[0]).toHaveTextContent("Not reachable");
    expect(screen.getByTestId("reachability-dot")).toHaveClass("bg-red-500");
    act(() => useDeliveryStore.setState({ error: null, running: true }));
    expect(tiles()[0]).toHaveTextContent("Reachable");
    expect(tiles()[1]).toHaveTextContent("Sending...");
  });

  it("counts waiting and failed originals", () => {
    const request = { orderId: 1, orderItemId: 1, galleryId: "g", pictureFilename: "a.jpg" };
    useDeliveryStore.setState({
      pending: [request, { ...request, orderItemId: 2 }],
      failed: [{ request, reason: "x" }],
    });
    render(<SyncPage />);
    expect(tiles()[1]).toHaveTextContent("2 waiting");
    expect(tiles()[1]).toHaveTextContent("1 could not be delivered");
  });

  it.each([
    ["en", "2:05:03 PM"],
    ["fr", "14:05:03"],
  ] as const)("last check in the form usual for %s", async (language, expected) => {
    await changeLanguage(language);
    const at = new Date(2026, 2, 7, 14, 5, 3).getTime();
    expect(formatLastRun(at, language).replace(/\s/g, " ")).toBe(expected);
    useDeliveryStore.setState({ lastRun: at });
    render(<SyncPage />);
    expect(document.body.textContent!.replace(/\s/g, " ")).toContain(expected);
  });
});

describe("history", () => {
  it.each(["en", "fr"] as const)("shows DD/MM/YYYY HH:MM:SS in local time (%s)", async (language) => {
    await changeLanguage(language);
    useSyncLogStore.setState({ entries: [entry(1, "Info", "Thumbnail a.jpg sent", "gal000000001")] });
    render(<SyncPage />);
    const [row] = rows();
    expect(row).toHaveTextContent("07/03/2026 09:05:03");
    expect(row).toHaveTextContent(language === "en" ? "Thumbnail" : "Miniature");
    expect(row).toHaveTextContent("gal000000001");
  });

  it.each([
    ["en", "History"],
    ["fr", "Historique"],
  ] as const)("the list is reached with Tab after Clear and named by its heading (%s)", async (language, name) => {
    await changeLanguage(language);
    useSyncLogStore.setState({ entries: [entry(2, "Info", "b"), entry(1, "Error", "a")] });
    const user = userEvent.setup();
    render(<SyncPage />);
    screen.getByRole("button", { name: language === "en" ? "Clear" : "Effacer" }).focus();
    await user.tab();
    expect(screen.getByRole("list", { name })).toHaveFocus();
  });

  it("formatEntryTime pads every part", () => {
    expect(formatEntryTime(new Date(2026, 0, 2, 3, 4, 5).toISOString())).toBe("02/01/2026 03:04:05");
  });

  it("problems only hides Info entries and shows the empty text when nothing is left", () => {
    useSyncLogStore.setState({ entries: [entry(2, "Info", "B"), entry(1, "Info", "A")] });
    render(<SyncPage />);
    expect(rows()).toHaveLength(2);
    fireEvent.click(screen.getByLabelText("Problems only"));
    expect(
      screen.getByText("Nothing recorded yet. Synchronize a gallery to see its progress here."),
    ).toBeInTheDocument();
    act(() => useSyncLogStore.getState().add("Error", "original", "Broken"));
    expect(rows().map((r) => r.textContent)).toEqual([expect.stringContaining("Broken")]);
  });

  it("clear empties the list at once; later entries appear at the top", () => {
    useSyncLogStore.setState({ entries: [entry(2, "Warning", "W"), entry(1, "Info", "I")] });
    render(<SyncPage />);
    expect(rows().map((r) => r.textContent)).toEqual([expect.stringContaining("W"), expect.stringContaining("I")]);
    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    expect(screen.queryByRole("list")).toBeNull();
    expect(
      screen.getByText("Nothing recorded yet. Synchronize a gallery to see its progress here."),
    ).toBeInTheDocument();
    act(() => useSyncLogStore.getState().add("Info", "gallery", "First"));
    act(() => useSyncLogStore.getState().add("Info", "gallery", "Second"));
    expect(rows().map((r) => r.textContent)).toEqual([
      expect.stringContaining("Second"),
      expect.stringContaining("First"),
    ]);
  });
});
