// Publishing against the fake online service, through the real HTTP client.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { createOnlineFake } from "../../../../../tests/fakes/online.mjs";
import { useGalleryStore } from "../stores/galleryStore";
import { usePublishingStore } from "../../publishing/stores/publishingStore";
import { useSettingsStore } from "../../settings/stores/settingsStore";
import { useSyncLogStore } from "../../delivery/stores/syncLogStore";
import { installFakeBridge, type FakeBridge } from "../../../test/bridge";
import { detail, picture } from "../../../test/galleryFixtures";
import GalleryDetailPage from "./GalleryDetailPage";

let bridge: FakeBridge;

const online = createOnlineFake();

beforeAll(async () => {
  await online.start();
});
afterAll(async () => {
  await online.stop();
});

// A run outlives its test by its closing pause; the next test's run of the same gallery waits for it.
afterEach(async () => {
  await waitFor(() => expect(usePublishingStore.getState().runs).toEqual({}));
});

beforeEach(() => {
  online.reset();
  useSettingsStore.setState({
    settings: { initialized: true, localRootFolder: "/r", serverEndpoint: online.url, apiKey: "k-1" },
  });
  useSyncLogStore.setState({ entries: [] });
  URL.createObjectURL = vi.fn(() => "blob:x");
  URL.revokeObjectURL = vi.fn();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

async function publish(pictures = [picture("G", 0), picture("G", 1, { price: 3.5 })]) {
  bridge = installFakeBridge({
    "plugin:fs|read_file": () => new Uint8Array([0xff, 0xd8, 1, 2]),
    get_gallery: () => detail("G", pictures, { name: "Harbour" }),
    mark_gallery_synced: () => true,
    mark_picture_synced: () => true,
  });
  render(
    <MemoryRouter initialEntries={["/galleries/G"]}>
      <Routes>
        <Route path="/galleries/:id" element={<GalleryDetailPage />} />
      </Routes>
    </MemoryRouter>,
  );
  fireEvent.click(await screen.findByRole("button", { name: "Sync with cloud" }));
}

const messages = () =>
  useSyncLogStore
    .getState()
    .entries.map((e) => e.message)
    .reverse();

describe("publishing to the online service", () => {
  it("sends the gallery, then each thumbnail under the service's id", async () => {
    await publish();
    await waitFor(() => expect(screen.getByTestId("publish-status")).toHaveTextContent("Sync complete!"));

    const [gallery, ...thumbs] = online.requests;
    expect(gallery.apiPath).toBe("/api/Ingest/gallery");
    expect(gallery.json).toEqual({
      galleryId: "G",
      name: "Harbour",
      date: null,
      isPublic: true,
      thumbnail: "img0.jpg",
      defaultPicturePrice: null,
    });
    expect(gallery.headers["apikey"]).toBe("k-1");
    expect(thumbs.map((r) => r.apiPath)).toEqual([
      "/api/Ingest/gallery/remote-1/G_0",
      "/api/Ingest/gallery/remote-1/G_1",
    ]);
    const parts = thumbs[1].parts!;
    expect(parts.map((p) => p.name)).toEqual(["file", "ingestPictureDto"]);
    expect(parts[0].contentType).toBe("image/jpeg");
    expect(JSON.parse(parts[1].data.toString())).toEqual({
      galleryId: "remote-1",
      pictureId: "G_1",
      fileName: "img1.jpg",
      price: 3.5,
    });
    expect(messages()).toEqual([
      'Synchronizing "Harbour"...',
      'Gallery "Harbour" published on Ketterby',
      "Thumbnail img0.jpg sent (1/2)",
      "Thumbnail img1.jpg sent (2/2)",
      'Synchronization of "Harbour" complete',
    ]);
  });

  it("records a refused gallery request with its status and text", async () => {
    online.fail({ path: "/api/Ingest/gallery", status: 500, body: "ingest is down" });
    await publish();
    await waitFor(() => expect(screen.getByTestId("publish-status")).toHaveTextContent("Sync failed"));

    expect(messages()).toEqual(['Synchronizing "Harbour"...', "Synchronization failed: 500 ingest is down"]);
    expect(online.requests).toHaveLength(1);
    expect(bridge.calls.map((c) => c.cmd)).not.toContain("mark_gallery_synced");
    expect(useGalleryStore.getState().selectedGallery?.syncedToCloud).toBe(false);
  });

  it("records a refused thumbnail and goes on with the next", async () => {
    online.fail({ path: "/api/Ingest/gallery/remote-1/G_0", status: 413, body: "too large", times: 1 });
    await publish();
    await waitFor(() => expect(screen.getByTestId("publish-status")).toHaveTextContent("Sync complete!"));
    expect(messages().slice(2, 4)).toEqual([
      "Thumbnail img0.jpg failed: 413 too large",
      "Thumbnail img1.jpg sent (2/2)",
    ]);
    expect(bridge.callsOf("mark_picture_synced")).toEqual([{ galleryId: "G", fileName: "img1.jpg" }]);
  });
});
