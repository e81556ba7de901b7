import { useCallback, useRef, useState } from "react";

/*
 * Which clicks are the rest of the press that started an action.
 *
 * GTK counts a press within the double-click time and distance of the one before
 * as the next click of one gesture, and WebKitGTK hands that count to the page as
 * MouseEvent.detail (2, 3, ...) on the mouse events and clicks of that press. Each
 * event's timeStamp is when the window got it, on performance.now()'s clock: on a
 * busy machine the page runs its handlers later than that, and two presses queued
 * meanwhile are handled back to back. Times here are therefore the presses' own,
 * and a click's is that of the mousedown it ends.
 *
 * A trigger's press is the one whose events are being handled. A trigger with no
 * press of its own (a key handler, a timer, a script) is refused only while the
 * action runs, never for an earlier press. One with a press is also refused within
 * DOUBLE_CLICK_MS of the press of the trigger before it (claimed or not, so each
 * refused one starts the time again). When the action ends, the press that started
 * it decides what follows, whatever was pressed elsewhere meanwhile: a click goes
 * nowhere when the platform counts it as a later click of a gesture (detail >= 2),
 * or when it was pressed where the starting press was, within DOUBLE_CLICK_MS of
 * that press or of the last click so dropped. The second can only hold when the
 * action ended within the double-click time of its press: a click after a run that
 * outlasted it is a new one and starts the next run at once. The first click that
 * is neither lets every click through again. A run started without a press leaves
 * every click through.
 */

/** GTK's default double-click time. */
export const DOUBLE_CLICK_MS = 400;

/** How far a click of a double click may stand from the one before it: GTK's default, in pixels. */
export const DOUBLE_CLICK_DISTANCE = 5;

/** A press: where it was in the window's coordinates, and when (performance.now()'s clock). */
interface Press {
  x: number;
  y: number;
  at: number;
}

const NO_PRESS: Press = { x: NaN, y: NaN, at: -Infinity };

/** When the window got `event`: its time stamp, or now where that is on another clock. */
function timeOf(event: Event): number {
  const now = performance.now();
  const at = event.timeStamp;
  return Number.isFinite(at) && at > 0 && at <= now ? at : now;
}

// The last press on the page, and the press of the trigger being handled: the
// last press while its events are dispatched, none once a key is pressed or the
// task that handled them is over. A click counts from the press it ends; a click
// of no press (a key on a button, a script) is its own.
let lastPress = NO_PRESS;
let pressOpen = false;
let current: Press | null = null;
function notePress(event: MouseEvent) {
  if (event.type === "click" && pressOpen && event.detail > 0) pressOpen = false;
  else {
    pressOpen = event.type !== "click";
    lastPress = { x: event.clientX, y: event.clientY, at: timeOf(event) };
  }
  const press = lastPress;
  current = press;
  setTimeout(() => {
    if (current === press) current = null;
  });
}
function noteKey() {
  current = null;
}
if (typeof window !== "undefined") {
  for (const type of ["pointerdown", "mousedown", "click"] as const) {
    window.addEventListener(type, notePress, { capture: true, passive: true });
  }
  for (const type of ["keydown", "keyup"] as const) {
    window.addEventListener(type, noteKey, { capture: true, passive: true });
  }
}

// The pointer events that make up a click, caught on the document before any
// element of the page sees them.
const GESTURE_EVENTS = ["pointerdown", "mousedown", "pointerup", "mouseup", "click", "dblclick"] as const;

// The gesture being dropped: where its press was, and when it or its last dropped event was.
let gesture = NO_PRESS;
let dropping = false;

function dropGestureEvent(event: MouseEvent) {
  const at = timeOf(event);
  // Pointer events carry no click count; the mouse events and clicks of the same press do.
  const counted = !event.type.startsWith("pointer");
  const repeated = counted && event.detail >= 2;
  const near =
    Math.abs(event.clientX - gesture.x) <= DOUBLE_CLICK_DISTANCE &&
    Math.abs(event.clientY - gesture.y) <= DOUBLE_CLICK_DISTANCE;
  if (!repeated && !(near && at - gesture.at < DOUBLE_CLICK_MS)) {
    // a click of its own: everything from here on reaches the page
    if (counted) stopDroppingGesture();
    return;
  }
  gesture = { ...gesture, at: Math.max(gesture.at, at) };
  event.preventDefault();
  event.stopImmediatePropagation();
}

/**
 * Called when an action started by `press` (the last press, if none is given)
 * ends: the remaining clicks of its gesture reach nothing of what is now under
 * the pointer. Those are the ones the platform counts as a second click or more,
 * and those where the press was, within DOUBLE_CLICK_MS of it or of each other.
 */
export function dropRestOfGesture(press: Press = lastPress): void {
  gesture = { ...press };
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
   * Claims the action for the trigger being handled: false while it is claimed,
   * or when the trigger's press came less than DOUBLE_CLICK_MS after the previous
   * trigger's (claimed or not). A trigger with no press is refused only while
   * the action is claimed.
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
  // The press of the latest trigger, and of the one that holds the claim (none
  // for a trigger without a press).
  const lastTrigger = useRef(NO_PRESS);
  const started = useRef<Press | null>(null);
  const [busy, setBusy] = useState(false);

  const claim = useCallback(() => {
    const press = current;
    const soon = press !== null && press.at - lastTrigger.current.at < DOUBLE_CLICK_MS;
    lastTrigger.current = press ?? NO_PRESS;
    if (claimed.current || soon) return false;
    claimed.current = true;
    started.current = press;
    setBusy(true);
    return true;
  }, []);

  const release = useCallback(() => {
    claimed.current = false;
    setBusy(false);
    if (started.current) dropRestOfGesture(started.current);
  }, []);

  const leave = useCallback(() => {
    if (started.current) dropRestOfGesture(started.current);
  }, []);

  return { busy, claim, release, leave };
}
