// The card image: an 85 × 55 mm card at 300 dpi drawn on a canvas with its QR
// code, its PNG bytes and the name proposed for its file.
import QRCode from "qrcode";
import { errorText } from "../../../shared/invoke";

// 85 × 55 mm at 300 dpi: each side mm ÷ 25.4 × 300, rounded.
export const CARD_WIDTH = 1004;
export const CARD_HEIGHT = 650;

const ACCENT = "#46CA85";
const TEXT = "#111827";
const MUTED = "#6B7280";
const BACKGROUND = "#FFFFFF";
const BORDER = "#E5E7EB";

const BAR_WIDTH = 22;
const MARGIN = 64;
const QR_SIZE = 400;
const QR_LEFT = CARD_WIDTH - MARGIN - QR_SIZE; // 540
const QR_TOP = 70;
const TEXT_LEFT = BAR_WIDTH + MARGIN; // 86
const TEXT_WIDTH = QR_LEFT - TEXT_LEFT - 48; // 406

const TITLE_SIZE = 58;
const TITLE_TOP = 190;
const TITLE_LINE = TITLE_SIZE * 1.15;

const SANS = `"Inter", "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif`;
const MONO = `"JetBrains Mono", Consolas, "Courier New", monospace`;

export const SERVICE_NAME = "Ketterby";

export const sansFont = (weight: number) => (size: number) => `${weight} ${size}px ${SANS}`;
export const monoFont = (weight: number) => (size: number) => `${weight} ${size}px ${MONO}`;

/** What the card shows. */
export interface CardData {
  name: string;
  galleryId: string;
  url: string;
  photographer: string | null;
}

export interface CardLabels {
  idLabel: string;
  scanHint: string;
}

/** The part of a 2-D context that text layout needs. */
export interface TextContext {
  font: string;
  measureText(text: string): { width: number };
}

const ELLIPSIS = "…";

function shorten(ctx: TextContext, line: string, width: number): string {
  const chars = Array.from(line);
  while (chars.length > 1 && ctx.measureText(chars.join("") + ELLIPSIS).width > width) chars.pop();
  return chars.join("") + ELLIPSIS;
}

/** Lines of `text` at most `width` wide (current font), at most `maxLines`; a cut text ends in "…". */
export function wrapLines(ctx: TextContext, text: string, width: number, maxLines: number): string[] {
  const words = text
    .trim()
    .split(/\s+/)
    .filter((w) => w !== "");
  const lines: string[] = [];
  let current = "";
  let cut = false;
  for (const word of words) {
    const candidate = current === "" ? word : `${current} ${word}`;
    if (current === "" || ctx.measureText(candidate).width <= width) {
      current = candidate;
      continue;
    }
    lines.push(current);
    current = word;
    if (lines.length >= maxLines) {
      cut = true;
      break;
    }
  }
  if (!cut) lines.push(current);
  return lines.map((line, i) => {
    const last = i === lines.length - 1;
    return ctx.measureText(line).width > width || (cut && last) ? shorten(ctx, line, width) : line;
  });
}

/** Sets the largest font from `start` down to `min` (2 px steps) at which `text` fits; answers its size. */
export function fitFontSize(
  ctx: TextContext,
  text: string,
  font: (size: number) => string,
  width: number,
  start: number,
  min: number,
): number {
  let size = start;
  ctx.font = font(size);
  while (size > min && ctx.measureText(text).width > width) {
    size -= 2;
    ctx.font = font(size);
  }
  return size;
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("QR code image could not be loaded"));
    image.src = src;
  });
}

async function qrImage(url: string): Promise<HTMLImageElement> {
  let dataUrl: string;
  try {
    dataUrl = await QRCode.toDataURL(url, {
      errorCorrectionLevel: "M",
      margin: 1,
      width: QR_SIZE * 2,
      color: { dark: "#000000", light: "#FFFFFF" },
    });
  } catch (e) {
    throw new Error(errorText(e), { cause: e });
  }
  return loadImage(dataUrl);
}

/** Draws the card on a new 1004 × 650 canvas. */
export async function renderCard(data: CardData, labels: CardLabels): Promise<HTMLCanvasElement> {
  const canvas = document.createElement("canvas");
  canvas.width = CARD_WIDTH;
  canvas.height = CARD_HEIGHT;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("Canvas is not available");

  ctx.textBaseline = "alphabetic";
  ctx.textAlign = "left";
  ctx.fillStyle = BACKGROUND;
  ctx.fillRect(0, 0, CARD_WIDTH, CARD_HEIGHT);
  ctx.fillStyle = ACCENT;
  ctx.fillRect(0, 0, BAR_WIDTH, CARD_HEIGHT);

  ctx.fillStyle = ACCENT;
  ctx.font = sansFont(700)(34);
  ctx.fillText(SERVICE_NAME, TEXT_LEFT, 110);

  ctx.fillStyle = TEXT;
  ctx.font = sansFont(700)(TITLE_SIZE);
  const title = wrapLines(ctx, data.name !== "" ? data.name : data.galleryId, TEXT_WIDTH, 3);
  title.forEach((line, i) => ctx.fillText(line, TEXT_LEFT, TITLE_TOP + i * TITLE_LINE));

  if (data.photographer) {
    ctx.fillStyle = MUTED;
    ctx.font = sansFont(500)(34);
    const [line] = wrapLines(ctx, data.photographer, TEXT_WIDTH, 1);
    ctx.fillText(line, TEXT_LEFT, TITLE_TOP + title.length * TITLE_LINE + 4);
  }

  ctx.fillStyle = MUTED;
  ctx.font = sansFont(600)(26);
  ctx.fillText(labels.idLabel.toUpperCase(), TEXT_LEFT, 460);

  ctx.fillStyle = TEXT;
  fitFontSize(ctx, data.galleryId, monoFont(700), TEXT_WIDTH, 64, 30);
  ctx.fillText(data.galleryId, TEXT_LEFT, 520);

  const shown = data.url.replace(/^https?:\/\//, "");
  ctx.fillStyle = ACCENT;
  fitFontSize(ctx, shown, sansFont(600), TEXT_WIDTH, 32, 18);
  ctx.fillText(shown, TEXT_LEFT, 580);

  const qr = await qrImage(data.url);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(qr, QR_LEFT, QR_TOP, QR_SIZE, QR_SIZE);

  ctx.fillStyle = MUTED;
  ctx.textAlign = "center";
  fitFontSize(ctx, labels.scanHint, sansFont(500), 440, 26, 16);
  ctx.fillText(labels.scanHint, QR_LEFT + QR_SIZE / 2, QR_TOP + QR_SIZE + 48);
  ctx.textAlign = "left";

  ctx.strokeStyle = BORDER;
  ctx.lineWidth = 2;
  ctx.strokeRect(1, 1, CARD_WIDTH - 2, CARD_HEIGHT - 2);
  return canvas;
}

const PNG_FAILED = "The card image could not be created";

/** The canvas as PNG bytes. */
export function canvasToPng(canvas: HTMLCanvasElement): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    try {
      canvas.toBlob((blob) => {
        if (!blob) {
          reject(new Error(PNG_FAILED));
          return;
        }
        blob.arrayBuffer().then(
          (buffer) => resolve(new Uint8Array(buffer)),
          () => reject(new Error(PNG_FAILED)),
        );
      }, "image/png");
    } catch {
      reject(new Error(PNG_FAILED));
    }
  });
}

/** Proposed file name: prefix, slug of the name (40 characters at most) and the identifier. */
export function cardFileName(data: Pick<CardData, "name" | "galleryId">, prefix: string): string {
  const slug = (data.name ?? "")
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 40);
  const id = (data.galleryId ?? "").replace(/[^A-Za-z0-9_-]/g, "");
  return `${[prefix, slug, id].filter((part) => part !== "").join("-")}.png`;
}
