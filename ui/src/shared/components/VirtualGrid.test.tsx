import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { VirtualGrid } from "./VirtualGrid";

// The scrolling container is 900 high; every row is measured 300 high.
const VIEW = 900;
const ROW = 300;

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.tagName === "MAIN" ? VIEW : 0;
  });
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.tagName === "MAIN" ? VIEW : this.hasAttribute("data-index") ? ROW : 0;
  });
});

afterEach(() => {
  vi.restoreAllMocks();
});

// `above` px of other content stand before the grid in its scrolling container.
function renderGrid(count: number, above = 0) {
  const items = Array.from({ length: count }, (_, i) => `item ${i}`);
  render(
    <main data-testid="scroller" style={{ overflowY: "auto" }}>
      {above > 0 && <div data-above="" style={{ height: above }} />}
      <VirtualGrid
        items={items}
        itemKey={(item) => item}
        renderItem={(item) => <span data-testid="cell">{item}</span>}
        className="grid"
        columns={[[0, 4]]}
        gap={0}
        rowHeight={ROW}
      />
    </main>,
  );
}

async function scrollTo(top: number) {
  const main = screen.getByTestId("scroller");
  await act(async () => {
    Object.defineProperty(main, "scrollTop", { configurable: true, value: top });
    fireEvent.scroll(main);
  });
  // Past the virtualizer's end-of-scroll delay, so no timer of it outlives the test.
  await act(() => new Promise((resolve) => setTimeout(resolve, 200)));
}

describe("a long grid's last row", () => {
  it.each([
    { count: 101, last: 1 },
    { count: 103, last: 3 },
    { count: 104, last: 4 },
  ])("$count items in four columns: the last row holds $last and the grid ends below it", async ({ count, last }) => {
    renderGrid(count);
    const rows = Math.ceil(count / 4);
    const grid = screen.getByTestId("scroller").firstElementChild as HTMLElement;
    expect(grid.style.height).toBe(`${rows * ROW}px`);

    await scrollTo(rows * ROW - VIEW);
    const lastRow = document.querySelector(`[data-index="${rows - 1}"]`);
    expect(lastRow).not.toBeNull();
    const cells = [...lastRow!.querySelectorAll('[data-testid="cell"]')].map((c) => c.textContent);
    expect(cells).toEqual(Array.from({ length: last }, (_, k) => `item ${count - last + k}`));
  });
});

describe("a long grid below other content of its scrolling container", () => {
  // 1,500 px of content above the grid: more than the rows drawn beyond the view.
  const ABOVE = 1500;

  function renderBelow(count: number) {
    vi.spyOn(HTMLElement.prototype, "offsetTop", "get").mockImplementation(function (this: HTMLElement) {
      return this.parentElement?.tagName === "MAIN" && !this.hasAttribute("data-above") ? ABOVE : 0;
    });
    renderGrid(count, ABOVE);
  }

  // The rows in the page, by index, and where each stands inside the grid.
  const drawn = () =>
    [...document.querySelectorAll<HTMLElement>("[data-index]")]
      .map((row) => [Number(row.dataset.index), row.style.transform] as const)
      .sort((a, b) => a[0] - b[0]);

  // Rows in view, and two more on each side: at the top only the content above is in view.
  it.each([
    { scrolled: 0, rows: [0, 1, 2] },
    { scrolled: ABOVE, rows: [0, 1, 2, 3, 4] },
    { scrolled: ABOVE + 20 * ROW, rows: [18, 19, 20, 21, 22, 23, 24] },
  ])("scrolled to $scrolled: rows $rows are drawn, each in its place", async ({ scrolled, rows }) => {
    renderBelow(400);
    await scrollTo(scrolled);
    const shown = drawn();
    expect(shown.map(([index]) => index)).toEqual(rows);
    for (const [index, transform] of shown) expect(transform).toBe(`translateY(${index * ROW}px)`);
  });
});
