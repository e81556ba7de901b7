import { beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { useGalleryStore, type UiGallery } from "../stores/galleryStore";
import { useSettingsStore } from "../../settings/stores/settingsStore";
import { useServerUrlStore } from "../../settings/stores/serverUrlStore";
import { fileReads, installFakeBridge, type Handler } from "../../../test/bridge";
import { gallery } from "../../../test/galleryFixtures";
import Dashboard from "./Dashboard";
import GalleriesPage from "./GalleriesPage";

type Read = (path: string) => Uint8Array | Promise<Uint8Array>;

let readFile: ReturnType<typeof vi.fn<Read>>;

/** Answers the given commands; pictures are read through `readFile`. */
function serve(handlers: Record<string, Handler>) {
  installFakeBridge({
    ...fileReads((path) => readFile(path)),
    ...handlers,
  });
}

function Where() {
  const location = useLocation();
  return <p data-testid="where">{location.pathname + location.search}</p>;
}

function renderPage(page: React.ReactNode, path: string) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path={path} element={page} />
        <Route path="/galleries/:id" element={<Where />} />
      </Routes>
    </MemoryRouter>,
  );
}

function serveList(list: UiGallery[]) {
  serve({ get_galleries: () => list });
}

const day = (n: number) => `2024-03-${String(n).padStart(2, "0")}T08:00:00+00:00`;

beforeEach(() => {
  useSettingsStore.setState({ settings: { initialized: true, localRootFolder: "/r" } });
  useServerUrlStore.setState({ url: "" });
  readFile = vi.fn<Read>(() => new Uint8Array([1]));
  serve({});
  URL.createObjectURL = vi.fn(() => "blob:x");
  URL.revokeObjectURL = vi.fn();
});

const tileValue = (label: string) => screen.getByText(label).nextElementSibling?.textContent;

describe("Dashboard", () => {
  it("counts unsynced galleries as the fourth tile, whatever isPublic", async () => {
    serveList([gallery("A", { syncedToCloud: true, pictureCount: 3 }), gallery("B", { pictureCount: 4 })]);
    renderPage(<Dashboard />, "/");
    await waitFor(() => expect(tileValue("Total Galleries")).toBe("2"));
    expect(tileValue("Total Pictures")).toBe("7");
    expect(tileValue("Synced Galleries")).toBe("1");
    expect(tileValue("Private")).toBe("1");
  });

  it("shows the six newest galleries, newest first", async () => {
    const order = [3, 9, 1, 7, 5, 2, 8, 4, 6];
    serveList(order.map((n) => gallery(`G${n}`, { name: `N${n}`, createdAt: day(n) })));
    useGalleryStore.setState({ galleries: [] });
    renderPage(<Dashboard />, "/");
    await waitFor(() => expect(screen.getAllByTestId("recent-gallery")).toHaveLength(6));
    expect(screen.getAllByRole("heading", { level: 3 }).map((h) => h.textContent)).toEqual([
      "N9",
      "N8",
      "N7",
      "N6",
      "N5",
      "N4",
    ]);
  });

  it("shows the empty line with no gallery", async () => {
    serveList([]);
    renderPage(<Dashboard />, "/");
    expect(await screen.findByText("No recent galleries")).toBeInTheDocument();
  });
});

describe("links and covers on both pages", () => {
  const server: UiGallery = {
    ...gallery("S1", { name: "Remote", thumbnailUrl: "https://sb.test/api/Gallery/S1/thumbnails/c.jpg" }),
    source: "server",
  };
  const local = gallery("L1", { name: "Home", thumbnailUrl: "thumbnails/cover.png" });

  it.each([
    ["Dashboard", () => <Dashboard />, "/"],
    ["GalleriesPage", () => <GalleriesPage />, "/galleries"],
  ])("%s opens server galleries with ?src=server and reads local covers below the root", async (_n, page, path) => {
    useServerUrlStore.setState({ url: "https://sb.test" });
    serve({ get_galleries: () => [local] });
    const { serverApi } = await import("../api/serverApi");
    vi.spyOn(serverApi, "listGalleries").mockResolvedValue([server as never]);

    renderPage(page(), path);
    await waitFor(() => expect(screen.getByRole("img", { name: "Remote" })).toBeInTheDocument());
    expect(screen.getByRole("img", { name: "Remote" })).toHaveAttribute("src", server.thumbnailUrl!);
    await waitFor(() => expect(readFile).toHaveBeenCalledWith("/r/L1/thumbnails/cover.png"));
    expect(vi.mocked(URL.createObjectURL).mock.calls[0][0]).toHaveProperty("type", "image/png");
    expect(readFile).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByText("Remote"));
    expect(screen.getByTestId("where")).toHaveTextContent("/galleries/S1?src=server");
  });

  it.each([
    ["Dashboard", () => <Dashboard />, "/"],
    ["GalleriesPage", () => <GalleriesPage />, "/galleries"],
  ])("%s opens a local gallery without a query and reads nothing without a root", async (_n, page, path) => {
    useSettingsStore.setState({ settings: { initialized: true, localRootFolder: "" } });
    serveList([local]);
    renderPage(page(), path);
    fireEvent.click(await screen.findByText("Home"));
    expect(screen.getByTestId("where").textContent).toBe("/galleries/L1");
    expect(readFile).not.toHaveBeenCalled();
  });
});

describe("GalleriesPage", () => {
  const names = ["Summer Wedding", "weddings-2023", "Portraits", "Old wedding "];

  async function openWith(list: UiGallery[]) {
    serveList(list);
    renderPage(<GalleriesPage />, "/galleries");
    await waitFor(() => expect(screen.queryByText("Loading...")).toBeNull());
  }

  it.each([
    ["WEDDING", ["Summer Wedding", "weddings-2023", "Old wedding "]],
    ["wedding ", ["Old wedding "]],
    ["", names],
  ])("search %j shows %j", async (text, expected) => {
    await openWith(names.map((name, i) => gallery(`G${i}`, { name, createdAt: day(20 - i) })));
    fireEvent.change(screen.getByPlaceholderText("Search galleries..."), { target: { value: text } });
    expect(screen.getAllByTestId("gallery-card").map((c) => within(c).getByRole("heading").textContent)).toEqual(
      expected,
    );
  });

  it("offers the create button only without a search text when nothing is shown", async () => {
    await openWith([]);
    expect(screen.getByText("No galleries found")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Create your first gallery to get started" })).toBeInTheDocument();

    fireEvent.change(screen.getByPlaceholderText("Search galleries..."), { target: { value: "zzz" } });
    expect(screen.getByText("Try a different search term")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /Create your first gallery/ })).toBeNull();
  });

  it("shows the server's failure above the local galleries and badges each card", async () => {
    useServerUrlStore.setState({ url: "http://sb.test" });
    const { serverApi } = await import("../api/serverApi");
    vi.spyOn(serverApi, "listGalleries").mockRejectedValue(new Error("Selbrooke error 502"));
    await openWith([gallery("A", { isPublic: false, syncedToCloud: true })]);

    expect(screen.getByRole("alert")).toHaveTextContent(
      "The Selbrooke galleries could not be loaded: Selbrooke error 502",
    );
    const card = screen.getByTestId("gallery-card");
    expect(within(card).getByText("Private")).toBeInTheDocument();
    expect(within(card).getByText("☁ Synced")).toBeInTheDocument();
    expect(within(card).queryByText("Selbrooke")).toBeNull();
  });

  it("opens the create dialog and closes it", async () => {
    await openWith([]);
    fireEvent.click(screen.getByRole("button", { name: "New Gallery" }));
    expect(screen.getByRole("dialog", { name: "Create New Gallery" })).toBeInTheDocument();
    // the form's Cancel, after the close button of the same name
    fireEvent.click(screen.getAllByRole("button", { name: "Cancel" }).at(-1)!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("a local list that cannot be read", () => {
  const cases = [
    ["a broken metadata.json", "Failed to parse metadata: expected `,` or `}` at line 1 column 80"],
    ["an unreadable root folder", "Failed to read galleries folder: Permission denied (os error 13)"],
  ];

  it.each(cases)(
    "with %s the gallery list shows the text and no invitation to create a first gallery",
    async (_label, text) => {
      serve({
        get_galleries: () => {
          throw text;
        },
      });
      renderPage(<GalleriesPage />, "/galleries");
      expect(await screen.findByRole("alert")).toHaveTextContent(`Problem with the local galleries: ${text}`);
      expect(screen.queryByText("No galleries found")).toBeNull();
      expect(screen.queryByText(/Create your first gallery/)).toBeNull();
      // New Gallery stays at hand
      expect(screen.getByRole("button", { name: "New Gallery" })).toBeInTheDocument();
    },
  );

  it.each(cases)("with %s the dashboard shows the text instead of the empty line", async (_label, text) => {
    serve({
      get_galleries: () => {
        throw text;
      },
    });
    renderPage(<Dashboard />, "/");
    expect(await screen.findByRole("alert")).toHaveTextContent(`Problem with the local galleries: ${text}`);
    expect(screen.queryByText("No recent galleries")).toBeNull();
  });

  it("shows the local failure above the server's galleries", async () => {
    useServerUrlStore.setState({ url: "http://sb.test" });
    const { serverApi } = await import("../api/serverApi");
    vi.spyOn(serverApi, "listGalleries").mockResolvedValue([
      { ...gallery("S1", { name: "Remote" }), source: "server" } as never,
    ]);
    serve({
      get_galleries: () => {
        throw "Failed to parse metadata: EOF while parsing";
      },
    });
    renderPage(<GalleriesPage />, "/galleries");
    expect(await screen.findByRole("alert")).toHaveTextContent("Failed to parse metadata: EOF while parsing");
    expect(screen.getAllByTestId("gallery-card")).toHaveLength(1);
  });

  it("shows no notice for a server-only setup, where the local side has no root folder", async () => {
    useSettingsStore.setState({ settings: { initialized: true, localRootFolder: "" } });
    useServerUrlStore.setState({ url: "http://sb.test" });
    const { serverApi } = await import("../api/serverApi");
    vi.spyOn(serverApi, "listGalleries").mockResolvedValue([
      { ...gallery("S1", { name: "Remote" }), source: "server" } as never,
    ]);
    serve({
      get_galleries: () => {
        throw "Local root folder not configured. Please set it in Settings.";
      },
    });
    renderPage(<GalleriesPage />, "/galleries");
    expect(await screen.findByText("Remote")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("covers below a root folder whose name holds a backslash", () => {
  it.each([
    ["Dashboard", () => <Dashboard />, "/"],
    ["GalleriesPage", () => <GalleriesPage />, "/galleries"],
  ])("%s reads the cover joined with /", async (_n, page, path) => {
    useSettingsStore.setState({ settings: { initialized: true, localRootFolder: "/home/ann/Photos\\2026" } });
    serveList([gallery("L1", { name: "Home", thumbnailUrl: "thumbnails/cover.jpg" })]);
    renderPage(page(), path);
    await waitFor(() => expect(readFile).toHaveBeenCalledWith("/home/ann/Photos\\2026/L1/thumbnails/cover.jpg"));
  });
});
