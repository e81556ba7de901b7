import { useCallback, useRef, useState } from "react";

/**
 * A trigger this soon after the one before it, or after the end of its work (a
 * question answered at once), is the rest of one double click: GTK's default
 * double-click time.
 */
export const DOUBLE_CLICK_MS = 400;

/** How far a click of a double click may stand from the one before it: GTK's default, in pixels. */
export const DOUBLE_CLICK_DISTANCE = 5;

// Where the last press on the page was, in the window's coordinates.
let lastPress = { x: NaN, y: NaN };
function notePress(event: MouseEvent) {
  lastPress = { x: event.clientX, y: event.clientY };
}
if (typeof window !== "undefined") {
  for (const type of ["pointerdown", "mousedown", "click"] as const) {
    window.addEventListener(type, notePress, { capture: true, passive: true });
  }
}

// The pointer events that make up a click, caught on the document before any
// element of the page sees them.
const GESTURE_EVENTS = ["pointerdown", "mousedown", "pointerup", "mouseup", "click", "dblclick"] as const;

// The gesture being dropped: where it is, and when the action ended or its last event was dropped
// (performance.now()).
let gesture = { x: NaN, y: NaN, at: -Infinity };
let dropping = false;

function dropGestureEvent(event: MouseEvent) {
  const now = performance.now();
  // Pointer events carry no click count; the mouse events and clicks of the same press do.
  const counted = !event.type.startsWith("pointer");
  const repeated = counted && event.detail >= 2;
  const near =
    Math.abs(event.clientX - gesture.x) <= DOUBLE_CLICK_DISTANCE &&
    Math.abs(event.clientY - gesture.y) <= DOUBLE_CLICK_DISTANCE;
  if (!repeated && !(near && now - gesture.at < DOUBLE_CLICK_MS)) {
    // a click of its own: everything from here on reaches the page
    if (counted) stopDroppingGesture();
    return;
  }
  gesture.at = now;
  event.preventDefault();
  event.stopImmediatePropagation();
}

/**
 * Called when an action ends by closing its dialog or changing the page: the
 * remaining clicks of the gesture that started it reach nothing of what is now
 * under the pointer. Those are the clicks where the last press was, within
 * DOUBLE_CLICK_MS of the end or of each other, and any the platform counts as a
 * second click or more (delivered late on a busy machine). The first click that
 * is neither ends it.
 */
export function dropRestOfGesture(): void {
  gesture = { ...lastPress, at: performance.now() };
  if (dropping) return;
  dropping = true;
  for (const type of GESTURE_EVENTS) document.addEventListener(type, dropGestureEvent, { capture: true });
}

/** Lets every click through again. */
export function stopDroppingGesture(): void {
  if (!dropping) return;
  dropping = false;
  for (const type of GESTURE_EVENTS) document.removeEventListener(type, dropGestureEvent, { capture: true });
}

export interface SingleAction {
  /** True from a claimed trigger until `release`, for disabling the control. */
  busy: boolean;
  /**
   * Claims the action for one trigger: false while it is claimed, or less than
   * DOUBLE_CLICK_MS after the previous trigger (claimed or not) or release.
   */
  claim: () => boolean;
  /** Ends the claim; the rest of the gesture goes nowhere. */
  release: () => void;
  /**
   * Ends an action that closes its dialog or leaves the page: the claim is kept
   * until the control is gone, and the rest of the gesture goes nowhere.
   */
  leave: () => void;
}

/** One action at a time: its question, its command and the page change that follows. */
export function useSingleAction(): SingleAction {
  // The ref answers at once: two clicks can land before the page redraws.
  const claimed = useRef(false);
  const lastEvent = useRef(-Infinity);
  const [busy, setBusy] = useState(false);

  const claim = useCallback(() => {
    const now = performance.now();
    const soon = now - lastEvent.current < DOUBLE_CLICK_MS;
    lastEvent.current = now;
    if (claimed.current || soon) return false;
    claimed.current = true;
    setBusy(true);
    return true;
  }, []);

  const release = useCallback(() => {
    claimed.current = false;
    lastEvent.current = performance.now();
    setBusy(false);
    dropRestOfGesture();
  }, []);

  const leave = useCallback(() => {
    lastEvent.current = performance.now();
    dropRestOfGesture();
  }, []);

  return { busy, claim, release, leave };
}
