import jsQR from "jsqr";
import { describe, expect, it, vi } from "vitest";
import { drawnTexts, pngSize, skiaCanvas, useRealCanvas } from "../../../test/canvas";
import {
  canvasToPng,
  cardFileName,
  fitFontSize,
  renderCard,
  sansFont,
  type CardData,
  type TextContext,
  wrapLines,
} from "./cardImage";

/** Every character is `size` × 0.5 px wide, `size` read from the font. */
function measuringStub(font = "20px x"): TextContext {
  return {
    font,
    measureText(text: string) {
      const size = Number(/(\d+(?:\.\d+)?)px/.exec(this.font)?.[1] ?? 10);
      return { width: Array.from(text).length * size * 0.5 };
    },
  };
}

describe("wrapLines", () => {
  // 10 px per character, 100 px wide: ten characters per line.
  const ctx = measuringStub();
  const wrap = (text: string, maxLines: number, width = 100) => wrapLines(ctx, text, width, maxLines);

  it.each([
    ["", 3, [""]],
    ["   ", 3, [""]],
    ["short", 3, ["short"]],
    ["  one\t two \n three ", 3, ["one two", "three"]],
    // exactly three full lines: nothing is cut
    ["aaaa bbbbb cccc ddddd eeee fffff", 3, ["aaaa bbbbb", "cccc ddddd", "eeee fffff"]],
    // four lines' worth: the third line is cut and ends in "…"
    ["aaaa bbbbb cccc ddddd eeee fffff gggg hhhhh", 3, ["aaaa bbbbb", "cccc ddddd", "eeee ffff…"]],
    // a short cut line still gets the "…"
    ["aaa bbb ccc dddddddd", 2, ["aaa bbb", "ccc…"]],
    // one word wider than the width keeps what fits beside the "…"
    ["abcdefghijklmnopqrstuvwxyz", 3, ["abcdefghi…"]],
    ["ab abcdefghijklmnop cd", 3, ["ab", "abcdefghi…", "cd"]],
  ])("%j in at most %i lines", (text, maxLines, lines) => {
    expect(wrap(text, maxLines)).toEqual(lines);
  });

  it("keeps at least one character of a word when even that is too wide", () => {
    expect(wrap("abc", 1, 5)).toEqual(["a…"]);
  });

  it("never cuts a character in half", () => {
    expect(wrap("😀😀😀😀😀😀😀😀😀😀😀😀", 1)).toEqual(["😀😀😀😀😀😀😀😀😀…"]);
  });
});

describe("fitFontSize", () => {
  it("lowers by 2 px until the text fits and leaves that font set", () => {
    const ctx = measuringStub();
    // 14 characters at 0.5 × size: fits 406 px from 58 px down
    const size = fitFontSize(ctx, "x".repeat(14), (s) => `700 ${s}px mono`, 406, 64, 30);
    expect(size).toBe(58);
    expect(ctx.font).toBe("700 58px mono");
  });

  it("keeps the starting size when the text fits", () => {
    const ctx = measuringStub();
    expect(fitFontSize(ctx, "abc", (s) => `${s}px a`, 406, 64, 30)).toBe(64);
    expect(ctx.font).toBe("64px a");
  });

  it("stops at the smallest size even when the text is still too wide", () => {
    const ctx = measuringStub();
    expect(fitFontSize(ctx, "x".repeat(100), (s) => `${s}px a`, 406, 64, 30)).toBe(30);
    expect(ctx.font).toBe("30px a");
  });
});

describe("cardFileName", () => {
  const id = "3fK9xQ2mB7aZ";
  it.each([
    [{ name: "Fête d'été & Co", galleryId: id }, "card", "card-fete-d-ete-co-3fK9xQ2mB7aZ.png"],
    [{ name: "Fête d'été & Co", galleryId: id }, "carte", "carte-fete-d-ete-co-3fK9xQ2mB7aZ.png"],
    [{ name: "", galleryId: id }, "card", "card-3fK9xQ2mB7aZ.png"],
    [{ name: "!!!", galleryId: id }, "card", "card-3fK9xQ2mB7aZ.png"],
    [{ name: "--Mariage  Ça--", galleryId: "ab/../c d" }, "card", "card-mariage-ca-abcd.png"],
    [{ name: "Été", galleryId: "" }, "card", "card-ete.png"],
    [{ name: "x", galleryId: id }, "", "x-3fK9xQ2mB7aZ.png"],
    // 39 letters, a blank, a letter: the cut at 40 leaves the "-"
    [{ name: `${"a".repeat(39)} b`, galleryId: id }, "card", `card-${"a".repeat(39)}--3fK9xQ2mB7aZ.png`],
    [{ name: "b".repeat(60), galleryId: id }, "card", `card-${"b".repeat(40)}-3fK9xQ2mB7aZ.png`],
  ])("%j with prefix %j", (data, prefix, fileName) => {
    expect(cardFileName(data, prefix)).toBe(fileName);
  });
});

describe("renderCard on a real canvas", () => {
  useRealCanvas();
  const labels = { idLabel: "Gallery ID", scanHint: "Scan to open the gallery" };
  const data: CardData = {
    name: "Mariage de Claire et Antoine",
    galleryId: "3fK9xQ2mB7aZ",
    url: "https://shop.example.com/g/3fK9xQ2mB7aZ",
    photographer: "Studio Lumière",
  };
  const px = (font: string) => Number(/(\d+(?:\.\d+)?)px/.exec(font)?.[1]);

  it("draws a 1004 × 650 card whose QR code decodes to the full address", async () => {
    const canvas = await renderCard(data, labels);
    expect([canvas.width, canvas.height]).toEqual([1004, 650]);

    const ctx = skiaCanvas(canvas).getContext("2d");
    const qr = ctx.getImageData(540, 70, 400, 400);
    expect(jsQR(qr.data, 400, 400)?.data).toBe(data.url);

    const png = await canvasToPng(canvas);
    expect(pngSize(png)).toEqual({ width: 1004, height: 650 });

    const pixel = (x: number, y: number) => Array.from(ctx.getImageData(x, y, 1, 1).data);
    expect(pixel(10, 300)).toEqual([0x46, 0xca, 0x85, 255]); // accent bar
    expect(pixel(1, 300)).toEqual([0xe5, 0xe7, 0xeb, 255]); // border over the bar's edge
    expect(pixel(300, 630)).toEqual([255, 255, 255, 255]); // background
  });

  it("places every text with its colour and size", async () => {
    await renderCard(data, labels);
    const byText = Object.fromEntries(drawnTexts.map((d) => [d.text, d]));
    expect(drawnTexts[0]).toMatchObject({ text: "Ketterby", x: 86, y: 110, fill: "#46ca85" });
    expect(px(drawnTexts[0].font)).toBe(34);

    const title = drawnTexts.filter((d) => px(d.font) === 58);
    expect(title.length).toBeGreaterThanOrEqual(1);
    title.forEach((line, i) => {
      expect(line.x).toBe(86);
      expect(line.y).toBeCloseTo(190 + i * 66.7, 5);
      expect(line.fill).toBe("#111827");
    });
    expect(byText["Studio Lumière"]).toMatchObject({ x: 86, fill: "#6b7280" });
    expect(byText["Studio Lumière"].y).toBeCloseTo(190 + title.length * 66.7 + 4, 5);
    expect(byText["GALLERY ID"]).toMatchObject({ x: 86, y: 460 });
    expect(byText["3fK9xQ2mB7aZ"]).toMatchObject({ x: 86, y: 520, fill: "#111827" });
    expect(byText["3fK9xQ2mB7aZ"].font).toMatch(/JetBrains Mono/);
    // the address without its scheme
    expect(byText["shop.example.com/g/3fK9xQ2mB7aZ"]).toMatchObject({ x: 86, y: 580, fill: "#46ca85" });
    expect(byText["Scan to open the gallery"]).toMatchObject({ x: 740, y: 518, align: "center" });
  });

  it("shows the identifier as title and no photographer line when those are missing", async () => {
    await renderCard({ ...data, name: "", photographer: null }, labels);
    const texts = drawnTexts.map((d) => d.text);
    expect(drawnTexts[1]).toMatchObject({ x: 86, y: 190 });
    expect(drawnTexts[1].text).toMatch(/^3fK9/);
    expect(px(drawnTexts[1].font)).toBe(58);
    expect(texts).toHaveLength(6);
    expect(texts).not.toContain("Studio Lumière");
  });

  it("wraps a long title in three lines ending in …", async () => {
    const name = "Un très long nom de galerie pour une séance photo de famille au bord du lac en automne";
    await renderCard({ ...data, name }, labels);
    const title = drawnTexts.filter((d) => px(d.font) === 58).map((d) => d.text);
    expect(title).toHaveLength(3);
    expect(title[2].endsWith("…")).toBe(true);
    const ctx = document.createElement("canvas").getContext("2d")!;
    ctx.font = sansFont(700)(58);
    title.forEach((line) => expect(ctx.measureText(line).width).toBeLessThanOrEqual(406));
  });

  it("fits the identifier between 64 and 30 px", async () => {
    await renderCard({ ...data, galleryId: "W".repeat(40) }, labels);
    const id = drawnTexts.find((d) => d.text === "W".repeat(40))!;
    expect(px(id.font)).toBe(30);
  });

  it("fails with the canvas text when there is no 2-D context", async () => {
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    await expect(renderCard(data, labels)).rejects.toThrow("Canvas is not available");
  });

  it("fails when the QR image does not load", async () => {
    class Broken {
      onload: (() => void) | null = null;
      onerror: (() => void) | null = null;
      set src(_v: string) {
        setTimeout(() => this.onerror?.(), 0);
      }
    }
    vi.stubGlobal("Image", Broken);
    await expect(renderCard(data, labels)).rejects.toThrow("QR code image could not be loaded");
  });

  it("fails with the QR library's message for an address too long to encode", async () => {
    await expect(renderCard({ ...data, url: "x".repeat(5000) }, labels)).rejects.toThrow(/amount of data is too big/i);
  });
});

describe("canvasToPng", () => {
  it("fails with its own text when the canvas gives no image", async () => {
    const canvas = document.createElement("canvas");
    vi.spyOn(canvas, "toBlob").mockImplementation((callback) => callback(null));
    await expect(canvasToPng(canvas)).rejects.toThrow("The card image could not be created");
  });
});
