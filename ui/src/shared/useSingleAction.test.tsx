import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { DOUBLE_CLICK_DISTANCE, dropRestOfGesture } from "./useSingleAction";

let now = 0;
const at = (ms: number) => {
  now = ms;
};

beforeEach(() => {
  now = 10_000;
  vi.spyOn(performance, "now").mockImplementation(() => now);
});

afterEach(() => {
  vi.restoreAllMocks();
});

type Step = {
  after: number;
  type: "pointerdown" | "mousedown" | "click";
  detail: number;
  /** Pixels from the press that started the action, across. */
  moved?: number;
  reaches: boolean;
};

const fire = { pointerdown: fireEvent.pointerDown, mousedown: fireEvent.mouseDown, click: fireEvent.click };

describe("the rest of a gesture after an action's end", () => {
  it.each<{ name: string; steps: Step[] }>([
    {
      name: "the second click of a double click",
      steps: [{ after: 0, type: "click", detail: 2, reaches: false }],
    },
    {
      name: "a second click the platform did not count, within the double-click time and distance",
      steps: [{ after: 100, type: "click", detail: 1, moved: DOUBLE_CLICK_DISTANCE, reaches: false }],
    },
    {
      name: "a click elsewhere within the double-click time",
      steps: [{ after: 100, type: "click", detail: 1, moved: DOUBLE_CLICK_DISTANCE + 1, reaches: true }],
    },
    {
      name: "a triple click: each click within the time of the one before",
      steps: [
        { after: 300, type: "click", detail: 1, reaches: false },
        { after: 600, type: "click", detail: 1, reaches: false },
      ],
    },
    {
      name: "a second press delivered late on a busy machine, counted by the platform",
      steps: [
        { after: 900, type: "pointerdown", detail: 0, reaches: true },
        { after: 900, type: "mousedown", detail: 2, reaches: false },
        { after: 900, type: "click", detail: 2, reaches: false },
      ],
    },
    {
      name: "a click of its own after the double-click time, then a double click of its own",
      steps: [
        { after: 500, type: "click", detail: 1, reaches: true },
        { after: 600, type: "click", detail: 2, reaches: true },
        { after: 700, type: "click", detail: 1, reaches: true },
      ],
    },
  ])("$name", ({ steps }) => {
    const seen: string[] = [];
    render(
      <button
        type="button"
        onPointerDown={() => seen.push("pointerdown")}
        onMouseDown={() => seen.push("mousedown")}
        onClick={() => seen.push("click")}
      >
        Uncovered
      </button>,
    );
    const target = screen.getByRole("button", { name: "Uncovered" });
    // the press that started the action
    fireEvent.click(target, { detail: 1, clientX: 200, clientY: 100 });
    seen.length = 0;
    const end = now;
    dropRestOfGesture();
    const expected: string[] = [];
    for (const step of steps) {
      at(end + step.after);
      fire[step.type](target, { detail: step.detail, clientX: 200 + (step.moved ?? 0), clientY: 100 });
      if (step.reaches) expected.push(step.type);
    }
    expect(seen).toEqual(expected);
  });

  it("takes no link of the page it uncovers", () => {
    render(<a href="#elsewhere">Another gallery</a>);
    dropRestOfGesture();
    const click = new MouseEvent("click", { bubbles: true, cancelable: true, detail: 2 });
    screen.getByText("Another gallery").dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
  });
});
