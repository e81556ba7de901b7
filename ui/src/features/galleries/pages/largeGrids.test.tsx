import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { useGalleryStore } from "../stores/galleryStore";
import { useSettingsStore } from "../../settings/stores/settingsStore";
import { useServerUrlStore } from "../../settings/stores/serverUrlStore";
import { installFakeBridge, readPaths as readPathsOf, type FakeBridge, type Handler } from "../../../test/bridge";
import { detail, gallery, picture } from "../../../test/galleryFixtures";
import GalleriesPage from "./GalleriesPage";
import GalleryDetailPage from "./GalleryDetailPage";

let bridge: FakeBridge;

/** Answers the given commands; every picture reads as one byte. */
function serve(handlers: Record<string, Handler>) {
  bridge = installFakeBridge({ "plugin:fs|read_file": () => new Uint8Array([1]), ...handlers });
}

// The window: 1280 pixels wide, the main area 900 high; every grid row 300 high.
const VIEW = 900;
const ROW = 300;
const MARGIN_ROWS = 3;

const many = Array.from({ length: 2000 }, (_, i) =>
  gallery(`G${String(i).padStart(4, "0")}`, { thumbnailUrl: "thumbnails/c.jpg", pictureCount: 1 }),
);

beforeEach(() => {
  useSettingsStore.setState({ settings: { initialized: true, localRootFolder: "/r" } });
  useServerUrlStore.setState({ url: "" });
  serve({});
  let n = 0;
  URL.createObjectURL = vi.fn(() => `blob:${++n}`);
  URL.revokeObjectURL = vi.fn();
  vi.stubGlobal("innerWidth", 1280);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.tagName === "MAIN" ? VIEW : 0;
  });
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.tagName === "MAIN" ? VIEW : this.hasAttribute("data-index") ? ROW : 0;
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

function renderIn(path: string, route: string, page: React.ReactNode) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <main data-testid="scroller" style={{ overflowY: "auto" }}>
        <Routes>
          <Route path={route} element={page} />
        </Routes>
      </main>
    </MemoryRouter>,
  );
}

const readPaths = () => readPathsOf(bridge);

async function scrollTo(top: number) {
  const main = screen.getByTestId("scroller");
  await act(async () => {
    Object.defineProperty(main, "scrollTop", { configurable: true, value: top });
    fireEvent.scroll(main);
  });
}

describe("grids of 2,000", () => {
  it.each([
    {
      name: "gallery list",
      cols: 4,
      open: () => {
        serve({ get_galleries: () => many });
        return renderIn("/galleries", "/galleries", <GalleriesPage />);
      },
      pathOf: (i: number) => `/r/${many[i].galleryId}/thumbnails/c.jpg`,
      altOf: (i: number) => many[i].name,
    },
    {
      name: "detail page",
      cols: 5,
      open: () => {
        const pictures = Array.from({ length: 2000 }, (_, i) => picture("P1", i));
        serve({ get_gallery: () => detail("P1", pictures) });
        return renderIn("/galleries/P1", "/galleries/:id", <GalleryDetailPage />);
      },
      pathOf: (i: number) => `/r/P1/thumbnails/img${i}.jpg`,
      altOf: (i: number) => `img${i}.jpg`,
    },
  ])(
    "the $name reads the pictures on screen and a margin, and releases those left far behind",
    async ({ cols, open, pathOf, altOf }) => {
      open();
      // On screen, and at most three rows more (the margin, and rows laid out by
      // their estimated height before they were measured).
      const onScreen = Math.ceil(VIEW / ROW) * cols;
      const bound = onScreen + MARGIN_ROWS * cols;
      await waitFor(() => expect(screen.getAllByRole("img").length).toBeGreaterThanOrEqual(onScreen));
      const first = readPaths();
      expect(first.length).toBeLessThanOrEqual(bound);
      expect(first).toEqual(Array.from({ length: first.length }, (_, i) => pathOf(i)));

      // Far down: the first rows go, with every address they made.
      const firstElements = new Set(screen.getAllByRole("img"));
      await scrollTo(100 * ROW);
      await waitFor(() => expect(readPaths().length).toBeGreaterThan(first.length));
      await waitFor(() => expect(screen.queryByRole("img", { name: altOf(0) })).toBeNull());
      await waitFor(() => expect(screen.getAllByRole("img").length).toBeGreaterThanOrEqual(onScreen));
      const later = readPaths().slice(first.length);
      expect(later.length).toBeLessThanOrEqual(bound + MARGIN_ROWS * cols);
      for (const p of later) expect(first).not.toContain(p);
      const made = vi.mocked(URL.createObjectURL).mock.calls.length;
      const shownNow = screen.getAllByRole("img").map((img) => img.getAttribute("src"));
      const released = vi.mocked(URL.revokeObjectURL).mock.calls.map((c) => c[0]);
      expect(released.length).toBe(made - shownNow.length);
      for (const url of shownNow) expect(released).not.toContain(url);
      // The elements shown now are the first ones, reused for the new items.
      const shownElements = screen.getAllByRole("img");
      expect(shownElements.filter((img) => firstElements.has(img)).length).toBeGreaterThan(0);
      // ...each showing its own item: the cards in the page are consecutive items in order.
      const indexOf = new Map(Array.from({ length: 2000 }, (_, i) => [altOf(i), i]));
      const titles = document.querySelectorAll(
        '[data-testid="gallery-card"] h3, [data-testid="picture-card"] span[title]',
      );
      const shownIndexes = [...titles].map((t) => indexOf.get(t.textContent ?? "")!);
      expect(shownIndexes).toEqual(Array.from({ length: shownIndexes.length }, (_, k) => shownIndexes[0] + k));

      // Back up: the kept pictures, no new read.
      const before = readPaths().length;
      await scrollTo(0);
      await waitFor(() => expect(screen.getAllByRole("img").length).toBeGreaterThanOrEqual(onScreen));
      expect(readPaths()).toHaveLength(before);
    },
  );

  it("keeps the list's cards in place while it is fetched again, and a cleared search reads nothing again", async () => {
    const getGalleries = vi.fn<() => unknown>(() => many);
    serve({ get_galleries: () => getGalleries() });
    renderIn("/galleries", "/galleries", <GalleriesPage />);
    await waitFor(() => expect(screen.getAllByRole("img").length).toBeGreaterThan(0));
    const firstCard = screen.getAllByTestId("gallery-card")[0];
    const reads = readPaths().length;

    let answer!: (list: unknown) => void;
    getGalleries.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const refetch = useGalleryStore.getState().fetchGalleries();
    await waitFor(() => expect(useGalleryStore.getState().loading).toBe(true));
    expect(screen.queryByText("Loading...")).toBeNull();
    expect(screen.getAllByTestId("gallery-card")[0]).toBe(firstCard);
    await act(async () => {
      answer(many);
      await refetch;
    });
    expect(screen.getAllByTestId("gallery-card")[0]).toBe(firstCard);

    const search = screen.getByPlaceholderText("Search galleries...");
    fireEvent.change(search, { target: { value: "no such name" } });
    expect(await screen.findByText("No galleries found")).toBeInTheDocument();
    fireEvent.change(search, { target: { value: "" } });
    await waitFor(() => expect(screen.getAllByRole("img").length).toBeGreaterThan(0));
    expect(readPaths()).toHaveLength(reads);
  });
});
