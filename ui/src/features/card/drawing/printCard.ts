// Printing the card image at its real size on an A4 page.

function escapeHtml(text: string): string {
  return text.replace(/[<>&"]/g, (c) => ({ "<": "&lt;", ">": "&gt;", "&": "&amp;", '"': "&quot;" })[c]!);
}

export const PRINT_FRAME_STYLE = "position:fixed;right:0;bottom:0;width:0;height:0;border:0;visibility:hidden";

/** Prints the card at its real size on an A4 page, from a hidden frame. */
export function printCard(imageUrl: string, title: string): void {
  const frame = document.createElement("iframe");
  frame.setAttribute("aria-hidden", "true");
  frame.setAttribute("style", PRINT_FRAME_STYLE);
  document.body.appendChild(frame);
  const doc = frame.contentDocument;
  const win = frame.contentWindow;
  if (!doc || !win) {
    frame.remove();
    return;
  }
  doc.open();
  doc.write(
    '<!DOCTYPE html><html><head><meta charset="utf-8">' +
      `<title>${escapeHtml(title)}</title>` +
      "<style>@page { size: A4; margin: 15mm; } html, body { margin: 0; } img { width: 85mm; height: 55mm; display: block; }</style>" +
      `</head><body><img alt="" src="${escapeHtml(imageUrl)}"></body></html>`,
  );
  doc.close();
  const image = doc.querySelector("img");
  const print = () => {
    win.focus();
    win.print();
    setTimeout(() => frame.remove(), 1000);
  };
  if (!image || image.complete) {
    print();
    return;
  }
  image.addEventListener("load", print, { once: true });
  image.addEventListener("error", () => frame.remove(), { once: true });
}
