import { createEvent, fireEvent } from "@testing-library/react";
import { vi } from "vitest";
import { DOUBLE_CLICK_MS } from "../shared/useSingleAction";

/**
 * A click on `el` that the window got at `pressedAt` (performance.now()'s clock),
 * however late the page handles it.
 */
export function clickPressedAt(el: Element, pressedAt: number, init: MouseEventInit = { detail: 1 }): void {
  const event = createEvent.click(el, init);
  Object.defineProperty(event, "timeStamp", { value: pressedAt });
  fireEvent(el, event);
}

let ahead = 0;

/**
 * Moves performance.now() on past the double-click time, as a person's next
 * deliberate click comes: jsdom lays nothing out, so every click lands on one
 * spot, and one soon after an action's end would count as the rest of its press.
 * The clock runs on from there until the test ends.
 */
export function pauseBeforeNextClick(): void {
  if (!vi.isMockFunction(performance.now)) {
    const real = performance.now.bind(performance);
    vi.spyOn(performance, "now").mockImplementation(() => real() + ahead);
  }
  ahead += DOUBLE_CLICK_MS;
}
