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

function renderGrid(count: number) {
  const items = Array.from({ length: count }, (_, i) => `item ${i}`);
  render(
    <main data-testid="scroller" style={{ overflowY: "auto" }}>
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
