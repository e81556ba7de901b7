import { afterEach, describe, expect, it, vi } from "vitest";
import { PRINT_FRAME_STYLE, printCard } from "./printCard";

describe("printCard", () => {
  afterEach(() => {
    vi.useRealTimers();
    document.querySelectorAll("iframe").forEach((f) => f.remove());
  });

  it("prints the image from a hidden frame once it has loaded, then removes the frame", () => {
    vi.useFakeTimers();
    printCard("data:image/png;base64,AAAA", `Fête <"Claire"> & Co`);
    const frame = document.querySelector("iframe")!;
    expect(frame.getAttribute("aria-hidden")).toBe("true");
    expect(frame.getAttribute("style")).toBe(PRINT_FRAME_STYLE);

    const doc = frame.contentDocument!;
    expect(doc.title).toBe(`Fête <"Claire"> & Co`);
    expect(doc.head.innerHTML).toContain('<title>Fête &lt;"Claire"&gt; &amp; Co</title>');
    expect(doc.characterSet).toBe("UTF-8");
    const style = doc.querySelector("style")!.textContent!;
    expect(style).toContain("@page { size: A4; margin: 15mm; }");
    expect(style).toContain("html, body { margin: 0; }");
    expect(style).toMatch(/img \{ width: 85mm; height: 55mm; display: block; \}/);
    const images = doc.body.querySelectorAll("img");
    expect(images).toHaveLength(1);
    expect(images[0].getAttribute("alt")).toBe("");
    expect(images[0].getAttribute("src")).toBe("data:image/png;base64,AAAA");

    const focus = vi.spyOn(frame.contentWindow!, "focus").mockImplementation(() => {});
    const print = vi.spyOn(frame.contentWindow!, "print").mockImplementation(() => {});
    expect(print).not.toHaveBeenCalled();
    images[0].dispatchEvent(new Event("load"));
    expect(focus).toHaveBeenCalledTimes(1);
    expect(print).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(999);
    expect(document.querySelector("iframe")).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(document.querySelector("iframe")).toBeNull();
  });

  it("removes a frame without a document and prints nothing", () => {
    vi.spyOn(HTMLIFrameElement.prototype, "contentDocument", "get").mockReturnValue(null);
    printCard("data:image/png;base64,AAAA", "x");
    expect(document.querySelector("iframe")).toBeNull();
  });
});
