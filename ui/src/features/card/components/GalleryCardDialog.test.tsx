import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import userEvent from "@testing-library/user-event";
import jsQR from "jsqr";
import { createCanvas, loadImage } from "@napi-rs/canvas";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../../shared/i18n";
import { DEFAULT_ENDPOINT, useSettingsStore, type OwnerConfig } from "../../settings/stores/settingsStore";
import { installFakeBridge } from "../../../test/bridge";
import { pngSize, useRealCanvas } from "../../../test/canvas";
import { resetSettingsStore } from "../../../test/stores";
import { GalleryCardDialog, type CardGallery } from "./GalleryCardDialog";

useRealCanvas();

const owner = (companyName: string, name: string): OwnerConfig => ({
  name,
  companyName,
  address: "",
  email: "",
  logoPath: "",
  watermarkPath: "",
});

const gallery: CardGallery = {
  name: "Fête d'été & Co",
  galleryId: "3fK9xQ2mB7aZ",
  source: "local",
  syncedToCloud: true,
};

function settings(serverEndpoint: string | null, ownerConfig: OwnerConfig | null = null) {
  useSettingsStore.setState({ settings: { initialized: true, serverEndpoint, owner: ownerConfig, apiKey: "k" } });
}

function show(g: CardGallery = gallery, onClose = vi.fn()) {
  render(<GalleryCardDialog gallery={g} onClose={onClose} />);
  return onClose;
}

const preview = () => screen.findByRole("img", { name: "Business card" });

beforeEach(() => {
  resetSettingsStore();
  settings("https://api.shop.example/api");
});
afterEach(async () => {
  await act(() => i18n.changeLanguage("en"));
});

describe("GalleryCardDialog", () => {
  it("previews the card and lists name, identifier and public address", async () => {
    show();
    expect(screen.getByText("Loading...")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Save image" })).toBeDisabled();
    expect((await preview()).getAttribute("src")).toMatch(/^data:image\/png;base64,/);
    const dialog = screen.getByRole("dialog", { name: "Business card" });
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect(screen.getByText("Fête d'été & Co")).toBeInTheDocument();
    expect(screen.getByText("3fK9xQ2mB7aZ")).toBeInTheDocument();
    expect(screen.getByText("https://api.shop.example/g/3fK9xQ2mB7aZ")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Save image" })).toBeEnabled();
    expect(screen.getByRole("button", { name: "Print" })).toBeEnabled();
    expect(screen.queryByText(/not published on Ketterby yet/)).toBeNull();
  });

  it.each([
    [null, `${DEFAULT_ENDPOINT}/g/3fK9xQ2mB7aZ`],
    ["", `${DEFAULT_ENDPOINT}/g/3fK9xQ2mB7aZ`],
    ["http://localhost:5000/api", "http://localhost:4200/g/3fK9xQ2mB7aZ"],
  ])("endpoint %j gives %j", async (endpoint, url) => {
    settings(endpoint);
    show();
    expect(await screen.findByText(url)).toBeInTheDocument();
  });

  it.each<[string, CardGallery, boolean]>([
    ["local, not synced", { ...gallery, source: "local", syncedToCloud: false }, true],
    ["local, synced", { ...gallery, source: "local", syncedToCloud: true }, false],
    ["server, not to be synced", { ...gallery, source: "server", shouldSync: false, syncedToCloud: true }, true],
    ["server, synced", { ...gallery, source: "server", shouldSync: true, syncedToCloud: true }, false],
  ])("%s gallery: the not-published notice", async (_label, g, notice) => {
    show(g);
    await preview();
    expect(screen.queryByText(/not published on Ketterby yet/) !== null).toBe(notice);
  });

  it("draws the photographer from the company name, else the name, else not at all", async () => {
    const { drawnTexts } = await import("../../../test/canvas");
    const drawn = async (o: OwnerConfig | null) => {
      settings("https://x.example", o);
      drawnTexts.length = 0;
      const view = render(<GalleryCardDialog gallery={gallery} onClose={vi.fn()} />);
      await screen.findByRole("img", { name: "Business card" });
      view.unmount();
      return drawnTexts.map((d) => d.text);
    };
    expect(await drawn(owner("Studio Nord", "Anna"))).toContain("Studio Nord");
    const nameOnly = await drawn(owner("", "Anna"));
    expect(nameOnly).toContain("Anna");
    const none = await drawn(owner("", ""));
    expect(none).not.toContain("Anna");
    expect(none).toHaveLength(nameOnly.length - 1);
    expect(await drawn(null)).toEqual(none);
  });

  it("copies the full address and shows the copied state for 2 s", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    show();
    await preview();
    vi.useFakeTimers();
    try {
      await act(async () => {
        fireEvent.click(screen.getByRole("button", { name: "Copy link" }));
      });
      expect(writeText).toHaveBeenCalledWith("https://api.shop.example/g/3fK9xQ2mB7aZ");
      expect(screen.getByRole("button", { name: "Link copied" })).toBeInTheDocument();
      act(() => vi.advanceTimersByTime(1999));
      expect(screen.getByRole("button", { name: "Link copied" })).toBeInTheDocument();
      act(() => vi.advanceTimersByTime(1));
      expect(screen.getByRole("button", { name: "Copy link" })).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows the copy failure, also without a clipboard", async () => {
    vi.stubGlobal("navigator", { ...navigator, clipboard: undefined });
    show();
    await preview();
    await userEvent.click(screen.getByRole("button", { name: "Copy link" }));
    expect(screen.getByText("The link could not be copied.")).toBeInTheDocument();
  });

  it("saves a 1004 × 650 PNG whose QR code leads to the address", async () => {
    const written: { path: string | null; bytes: Uint8Array }[] = [];
    const bridge = installFakeBridge({
      "plugin:dialog|save": () => "/home/anna/Cartes/carte été.png",
      "plugin:fs|write_file": (body, { headers }) => {
        written.push({ path: decodeURIComponent(headers.get("path")!), bytes: new Uint8Array(body as Uint8Array) });
        return null;
      },
    });
    show();
    await preview();
    await userEvent.click(screen.getByRole("button", { name: "Save image" }));
    expect(await screen.findByText("Card saved: /home/anna/Cartes/carte été.png")).toBeInTheDocument();
    expect(bridge.callsOf("plugin:dialog|save")).toEqual([
      {
        options: {
          defaultPath: "card-fete-d-ete-co-3fK9xQ2mB7aZ.png",
          filters: [{ name: "PNG", extensions: ["png"] }],
        },
      },
    ]);
    expect(written).toHaveLength(1);
    expect(written[0].path).toBe("/home/anna/Cartes/carte été.png");
    expect(pngSize(written[0].bytes)).toEqual({ width: 1004, height: 650 });

    const image = await loadImage(Buffer.from(written[0].bytes));
    const canvas = createCanvas(1004, 650);
    const ctx = canvas.getContext("2d");
    ctx.drawImage(image, 0, 0);
    expect(jsQR(ctx.getImageData(540, 70, 400, 400).data, 400, 400)?.data).toBe(
      "https://api.shop.example/g/3fK9xQ2mB7aZ",
    );
  });

  it("proposes the French prefix in French", async () => {
    const bridge = installFakeBridge({ "plugin:dialog|save": () => null });
    await act(() => i18n.changeLanguage("fr"));
    show({ ...gallery, name: "" });
    await screen.findByRole("img", { name: i18n.t("galleries.card.title") });
    await userEvent.click(screen.getByRole("button", { name: i18n.t("galleries.card.save") }));
    await waitFor(() => expect(bridge.callsOf("plugin:dialog|save")).toHaveLength(1));
    expect(bridge.callsOf("plugin:dialog|save")[0]).toMatchObject({
      options: { defaultPath: "carte-3fK9xQ2mB7aZ.png" },
    });
  });

  it("does nothing when the save dialog is cancelled", async () => {
    const bridge = installFakeBridge({ "plugin:dialog|save": () => null });
    show();
    await preview();
    await userEvent.click(screen.getByRole("button", { name: "Save image" }));
    await waitFor(() => expect(bridge.callsOf("plugin:dialog|save")).toHaveLength(1));
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["plugin:dialog|save"]);
    expect(screen.queryByText(/Card saved|could not be saved/)).toBeNull();
  });

  it.each([
    [
      "the write",
      "failed to write: Permission denied",
      "The card could not be saved: failed to write: Permission denied",
    ],
    ["the PNG step", null, "The card could not be saved: The card image could not be created"],
  ])("shows a failure of %s after the sentence", async (_label, writeError, line) => {
    installFakeBridge({
      "plugin:dialog|save": () => "/tmp/card.png",
      "plugin:fs|write_file": () => {
        throw writeError;
      },
    });
    show();
    await preview();
    if (writeError === null) vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation((cb) => cb(null));
    await userEvent.click(screen.getByRole("button", { name: "Save image" }));
    expect(await screen.findByText(line)).toBeInTheDocument();
    expect(screen.queryByText(/Card saved/)).toBeNull();
  });

  it("keeps Loading..., the error and disabled buttons when the render fails", async () => {
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    show();
    expect(await screen.findByText("Canvas is not available")).toBeInTheDocument();
    expect(screen.getByText("Loading...")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Print" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Save image" })).toBeDisabled();
  });

  it("prints the card image with the gallery's name as title", async () => {
    show();
    const img = await preview();
    await userEvent.click(screen.getByRole("button", { name: "Print" }));
    const frame = document.querySelector("iframe")!;
    expect(frame.contentDocument!.title).toBe("Fête d'été & Co");
    expect(frame.contentDocument!.querySelector("img")!.getAttribute("src")).toBe(img.getAttribute("src"));
    frame.remove();
  });

  it("closes on Escape, on the backdrop and on the close button, not on a click inside", async () => {
    const onClose = show();
    await preview();
    // the panel 600 × 400 px at the window's top left, the backdrop around it
    const panel = screen.getByRole("dialog");
    vi.spyOn(panel, "getBoundingClientRect").mockReturnValue(new DOMRect(0, 0, 600, 400));
    const backdrop = { target: panel, coords: { clientX: 700, clientY: 450 } };
    await userEvent.click(screen.getByRole("dialog"));
    await userEvent.click(screen.getByText("3fK9xQ2mB7aZ"));
    // pressed inside, let go over the backdrop
    await userEvent.pointer([
      { keys: "[MouseLeft>]", target: screen.getByText("3fK9xQ2mB7aZ"), coords: { clientX: 100, clientY: 100 } },
      backdrop,
      { keys: "[/MouseLeft]" },
    ]);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    await userEvent.pointer({ keys: "[MouseLeft]", ...backdrop });
    expect(onClose).toHaveBeenCalledTimes(2);
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it("keeps the focus inside while open and gives it back to the button that opened it", async () => {
    function Page() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>
            Open card
          </button>
          <input aria-label="Behind" />
          {open && <GalleryCardDialog gallery={gallery} onClose={() => setOpen(false)} />}
        </>
      );
    }
    const user = userEvent.setup();
    render(<Page />);
    await user.tab();
    await user.keyboard("{Enter}");
    await preview();
    const dialog = screen.getByRole("dialog", { name: "Business card" });
    const name = () => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent;

    const forward = [name()];
    for (let i = 0; i < 4; i++) {
      await user.tab();
      expect(dialog).toContainElement(document.activeElement as HTMLElement);
      forward.push(name());
    }
    expect(forward).toEqual(["Cancel", "Copy link", "Print", "Save image", "Cancel"]);
    await user.tab({ shift: true });
    expect(name()).toBe("Save image");

    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("button", { name: "Open card" })).toHaveFocus();
  });
});
