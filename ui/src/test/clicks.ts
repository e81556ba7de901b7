import { createEvent, fireEvent } from "@testing-library/react";

/**
 * A click on `el` that the window got at `pressedAt` (performance.now()'s clock),
 * however late the page handles it.
 */
export function clickPressedAt(el: Element, pressedAt: number, init: MouseEventInit = { detail: 1 }): void {
  const event = createEvent.click(el, init);
  Object.defineProperty(event, "timeStamp", { value: pressedAt });
  fireEvent(el, event);
}
