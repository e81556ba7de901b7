import { useCallback, useRef, useState } from "react";

/**
 * A trigger this soon after the one before it is the rest of a double click
 * (GTK's default double-click time), even when the first one's work has ended.
 */
export const DOUBLE_CLICK_MS = 400;

export interface SingleAction {
  /** True from a claimed trigger until `release`, for disabling the control. */
  busy: boolean;
  /**
   * Claims the action for one trigger: false while it is claimed, or when the
   * previous trigger came less than DOUBLE_CLICK_MS ago (claimed or not).
   */
  claim: () => boolean;
  /** Ends the claim; an action whose end leaves the page keeps it instead. */
  release: () => void;
}

/** One action at a time: its question, its command and the page change that follows. */
export function useSingleAction(): SingleAction {
  // The ref answers at once: two clicks can land before the page redraws.
  const claimed = useRef(false);
  const lastTrigger = useRef(-Infinity);
  const [busy, setBusy] = useState(false);

  const claim = useCallback(() => {
    const now = Date.now();
    const soon = now - lastTrigger.current < DOUBLE_CLICK_MS;
    lastTrigger.current = now;
    if (claimed.current || soon) return false;
    claimed.current = true;
    setBusy(true);
    return true;
  }, []);

  const release = useCallback(() => {
    claimed.current = false;
    setBusy(false);
  }, []);

  return { busy, claim, release };
}
