import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { clickPressedAt } from "../test/clicks";
import { DOUBLE_CLICK_DISTANCE, dropRestOfGesture, useSingleAction } from "./useSingleAction";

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

// What happens `at` ms after the press that started the first run: a click on the
// control (handled then; pressed at `pressed` when given) or on the button beside
// it; a mousedown on the control, the press of the click that follows; Enter on
// the control, handled on keydown; a trigger by a script, in a task of its own; or
// the end of the run that holds the action. A run ends by `release`, the control
// staying; by `release` with the control replaced at the same spot; or by `leave`,
// the control gone.
type Input =
  | { at: number; click: 1 | 2; moved?: number; pressed?: number; beside?: true }
  | { at: number; down: true }
  | { at: number; key: "Enter" }
  | { at: number; script: true }
  | { at: number; end: "release" | "replace" | "leave" };

type End = (how: "release" | "replace" | "leave") => void;

// The guarded control, with another button beside it. Its action runs until the
// test ends it; a control replaced or gone uncovers another at the same spot.
function Action({ runs, ends, triggers }: { runs: string[]; ends: End[]; triggers: Array<() => void> }) {
  const action = useSingleAction();
  const [replaced, setReplaced] = useState(false);
  const trigger = () => {
    if (!action.claim()) return;
    runs.push("run");
    ends.push((how) => {
      if (how === "leave") action.leave();
      else action.release();
      if (how !== "release") setReplaced(true);
    });
  };
  triggers[0] = trigger;
  return (
    <>
      {replaced ? (
        <button type="button" onClick={() => runs.push("below")}>
          Below
        </button>
      ) : (
        <button
          type="button"
          onClick={trigger}
          onKeyDown={(event) => {
            if (event.key !== "Enter") return;
            event.preventDefault();
            trigger();
          }}
        >
          Act
        </button>
      )}
      <button type="button" onClick={() => runs.push("beside")}>
        Beside
      </button>
    </>
  );
}

describe("which trigger starts a run", () => {
  it.each<{ name: string; events: Input[]; runs: string[] }>([
    {
      name: "while it runs, the second click of the double click and a click long after",
      events: [
        { at: 0, click: 1 },
        { at: 100, click: 2 },
        { at: 900, click: 1 },
        { at: 1000, end: "release" },
      ],
      runs: ["run"],
    },
    {
      name: "a click 100 ms after the end of a 2 s run starts the next at once",
      events: [
        { at: 0, click: 1 },
        { at: 2000, end: "release" },
        { at: 2100, click: 1 },
      ],
      runs: ["run", "run"],
    },
    {
      name: "a click 100 ms after a run that ended 150 ms after its press",
      events: [
        { at: 0, click: 1 },
        { at: 150, end: "release" },
        { at: 250, click: 1 },
      ],
      runs: ["run"],
    },
    {
      name: "the same, 10 px off: too far for the platform to count it, still within the time",
      events: [
        { at: 0, click: 1 },
        { at: 150, end: "release" },
        { at: 250, click: 1, moved: 10 },
      ],
      runs: ["run"],
    },
    {
      name: "a click pressed 100 ms after the first, 10 px off, handled late after a quick run",
      events: [
        { at: 0, click: 1 },
        { at: 150, end: "release" },
        { at: 700, click: 1, moved: 10, pressed: 100 },
      ],
      runs: ["run"],
    },
    {
      name: "a deliberate click 500 ms after the press of a run that ended at 150 ms",
      events: [
        { at: 0, click: 1 },
        { at: 150, end: "release" },
        { at: 500, click: 1 },
      ],
      runs: ["run", "run"],
    },
    {
      name: "a double click after a 2 s run starts one more",
      events: [
        { at: 0, click: 1 },
        { at: 2000, end: "release" },
        { at: 2100, click: 1 },
        { at: 2200, click: 2 },
      ],
      runs: ["run", "run"],
    },
    {
      name: "after the control left at 1 s, a click the platform counts as the second reaches nothing it uncovers",
      events: [
        { at: 0, click: 1 },
        { at: 1000, end: "leave" },
        { at: 1100, click: 2 },
      ],
      runs: ["run"],
    },
    {
      name: "after the control left, a later deliberate click reaches what it uncovered",
      events: [
        { at: 0, click: 1 },
        { at: 1000, end: "leave" },
        { at: 1100, click: 2 },
        { at: 1600, click: 1 },
      ],
      runs: ["run", "below"],
    },
    {
      name: "a click refused while the run goes on starts the double-click time again",
      events: [
        { at: 0, click: 1 },
        { at: 300, click: 1, moved: 10 },
        { at: 350, end: "release" },
        { at: 650, click: 1, moved: 10 },
      ],
      runs: ["run"],
    },
    {
      name: "the button beside pressed meanwhile: a click where the run started reaches nothing the run's end uncovered",
      events: [
        { at: 0, click: 1 },
        { at: 100, click: 1, beside: true },
        { at: 150, end: "replace" },
        { at: 250, click: 1 },
      ],
      runs: ["run", "beside"],
    },
    {
      name: "the same when the control left",
      events: [
        { at: 0, click: 1 },
        { at: 100, click: 1, beside: true },
        { at: 150, end: "leave" },
        { at: 250, click: 1 },
      ],
      runs: ["run", "beside"],
    },
    {
      name: "the press that started the run decides, not a refused one 10 px off after it",
      events: [
        { at: 0, click: 1 },
        { at: 200, click: 1, moved: 10 },
        { at: 250, end: "replace" },
        { at: 300, click: 1 },
      ],
      runs: ["run"],
    },
    {
      name: "a slow click counts from its mousedown: a click 500 ms after that press is a new one",
      events: [
        { at: 0, down: true },
        { at: 300, click: 1 },
        { at: 350, end: "replace" },
        { at: 500, click: 1 },
      ],
      runs: ["run", "below"],
    },
    {
      name: "Enter twice, one second apart, after a click elsewhere",
      events: [
        { at: 0, click: 1, beside: true },
        { at: 500, key: "Enter" },
        { at: 600, end: "release" },
        { at: 1500, key: "Enter" },
      ],
      runs: ["beside", "run", "run"],
    },
    {
      name: "Enter 100 ms after a quick run started by a click",
      events: [
        { at: 0, click: 1 },
        { at: 100, end: "release" },
        { at: 200, key: "Enter" },
      ],
      runs: ["run", "run"],
    },
    {
      name: "Enter while the run goes on",
      events: [
        { at: 0, click: 1 },
        { at: 200, key: "Enter" },
        { at: 300, end: "release" },
      ],
      runs: ["run"],
    },
    {
      name: "a script's trigger 100 ms after a quick run started by a click",
      events: [
        { at: 0, click: 1 },
        { at: 100, end: "release" },
        { at: 200, script: true },
      ],
      runs: ["run", "run"],
    },
  ])("$name", async ({ events, runs }) => {
    const seen: string[] = [];
    const ends: End[] = [];
    const triggers: Array<() => void> = [];
    render(<Action runs={seen} ends={ends} triggers={triggers} />);
    const start = now;
    const control = () => screen.getByRole("button", { name: /^(Act|Below)$/ });
    for (const event of events) {
      at(start + event.at);
      if ("end" in event) {
        const end = ends.shift()!;
        act(() => end(event.end));
      } else if ("down" in event) {
        fireEvent.mouseDown(control(), { detail: 1, clientX: 200, clientY: 100 });
      } else if ("key" in event) {
        fireEvent.keyDown(control(), { key: event.key });
      } else if ("script" in event) {
        // what ran the events before has ended
        await act(() => new Promise((resolve) => setTimeout(resolve)));
        act(() => triggers[0]());
      } else {
        const target = event.beside ? screen.getByRole("button", { name: "Beside" }) : control();
        const x = (event.beside ? 300 : 200) + (event.moved ?? 0);
        const init = { detail: event.click, clientX: x, clientY: 100 };
        if (event.pressed === undefined) fireEvent.click(target, init);
        else clickPressedAt(target, start + event.pressed, init);
      }
    }
    expect(seen).toEqual(runs);
  });
});
