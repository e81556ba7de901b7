import { createCanvas, Image as SkiaImage, type Canvas, type SKRSContext2D } from "@napi-rs/canvas";
import { afterAll, beforeAll, beforeEach, vi } from "vitest";

// jsdom has canvas elements without drawing; this backs them with a real
// (Skia) canvas so that drawing, measuring, image loading and PNG export work.

const backing = new WeakMap<HTMLCanvasElement, Canvas>();

function skiaOf(element: HTMLCanvasElement): Canvas {
  let canvas = backing.get(element);
  if (!canvas || canvas.width !== element.width || canvas.height !== element.height) {
    canvas = createCanvas(element.width, element.height);
    backing.set(element, canvas);
  }
  return canvas;
}

/** The real canvas behind a page canvas element. */
export function skiaCanvas(element: HTMLCanvasElement): Canvas {
  return skiaOf(element);
}

/** Every fillText of every card context, with the font and alignment in force. */
export const drawnTexts: { text: string; x: number; y: number; font: string; align: string; fill: string }[] = [];

class PageImage extends SkiaImage {}

export function useRealCanvas(): void {
  const proto = HTMLCanvasElement.prototype;
  const saved = { getContext: proto.getContext, toDataURL: proto.toDataURL, toBlob: proto.toBlob };
  beforeAll(() => {
    proto.getContext = function (this: HTMLCanvasElement, type: string) {
      if (type !== "2d") return null;
      const ctx = skiaOf(this).getContext("2d") as SKRSContext2D & { __traced?: boolean };
      if (!ctx.__traced) {
        const fillText = ctx.fillText.bind(ctx);
        ctx.fillText = (text: string, x: number, y: number) => {
          drawnTexts.push({ text, x, y, font: ctx.font, align: ctx.textAlign, fill: String(ctx.fillStyle) });
          fillText(text, x, y);
        };
        ctx.__traced = true;
      }
      return ctx;
    } as typeof proto.getContext;
    proto.toDataURL = function (this: HTMLCanvasElement) {
      return skiaOf(this).toDataURL("image/png");
    };
    proto.toBlob = function (this: HTMLCanvasElement, callback: BlobCallback) {
      const bytes = skiaOf(this).toBuffer("image/png");
      setTimeout(() => callback(new Blob([new Uint8Array(bytes)], { type: "image/png" })), 0);
    };
  });
  beforeEach(() => {
    drawnTexts.length = 0;
    vi.stubGlobal("Image", PageImage);
  });
  afterAll(() => {
    Object.assign(proto, saved);
  });
}

/** Width and height from a PNG's header. */
export function pngSize(bytes: Uint8Array): { width: number; height: number } {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (!signature.every((b, i) => bytes[i] === b)) throw new Error("not a PNG");
  return { width: view.getUint32(16), height: view.getUint32(20) };
}
