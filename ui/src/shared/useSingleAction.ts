import { useCallback, useRef, useState } from "react";

/**
 * A trigger this soon after the one before it, or after the end of its work (a
 * question answered at once), is the rest of one double click: GTK's default
 * double-click time.
 */
export const DOUBLE_CLICK_MS = 400;

// The pointer events that make up a click, caught on the window before any
// element sees them.
const GESTURE_EVENTS = ["pointerdown", "mousedown", "pointerup", "mouseup", "click", "dblclick"] as const;

// When the last action ended, or the last event of its gesture was dropped (performance.now()).
let gestureAt = -Infinity;
let dropping = false;

function dropGestureEvent(event: Event) {
  const now = performance.now();
  // Pointer events carry no click count; the mouse events and clicks of the same press do.
  const counted = !event.type.startsWith("pointer");
  const repeated = counted && event instanceof MouseEvent && event.detail >= 2;
  if (now - gestureAt >= DOUBLE_CLICK_MS && !repeated) {
    // a click of its own: everything from here on reaches the page
    if (counted) stopDroppingGesture();
    return;
  }
  gestureAt = now;
  event.preventDefault();
  event.stopImmediatePropagation();
}

/**
 * Called when an action ends by closing its dialog or changing the page: the
 * remaining clicks of the gesture that started it reach nothing of what is now
 * under the pointer. Those are the clicks that come within DOUBLE_CLICK_MS of the
 * end or of each other, and any the platform counts as a second click or more
 * (delivered late on a busy machine). The first click that is neither ends it.
 */
export function dropRestOfGesture(): void {
  gestureAt = performance.now();
  if (dropping) return;
  dropping = true;
  for (const type of GESTURE_EVENTS) window.addEventListener(type, dropGestureEvent, { capture: true });
}

/** Lets every click through again. */
export function stopDroppingGesture(): void {
  if (!dropping) return;
  dropping = false;
  gestureAt = -Infinity;
  for (const type of GESTURE_EVENTS) window.removeEventListener(type, dropGestureEvent, { capture: true });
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
