import { useCallback, useRef, useState } from "react";

/**
 * A trigger this soon after the one before it, or after the end of its work (a
 * question answered at once), is the rest of one double click: GTK's default
 * double-click time.
 */
export const DOUBLE_CLICK_MS = 400;

export interface SingleAction {
  /** True from a claimed trigger until `release`, for disabling the control. */
  busy: boolean;
  /**
   * Claims the action for one trigger: false while it is claimed, or less than
   * DOUBLE_CLICK_MS after the previous trigger (claimed or not) or release.
   */
  claim: () => boolean;
  /** Ends the claim; an action whose end leaves the page keeps it instead. */
  release: () => void;
}

/** One action at a time: its question, its command and the page change that follows. */
export function useSingleAction(): SingleAction {
  // The ref answers at once: two clicks can land before the page redraws.
  const claimed = useRef(false);
  const lastEvent = useRef(-Infinity);
  const [busy, setBusy] = useState(false);

  const claim = useCallback(() => {
    const now = Date.now();
    const soon = now - lastEvent.current < DOUBLE_CLICK_MS;
    lastEvent.current = now;
    if (claimed.current || soon) return false;
    claimed.current = true;
    setBusy(true);
    return true;
  }, []);

  const release = useCallback(() => {
    claimed.current = false;
    lastEvent.current = Date.now();
    setBusy(false);
  }, []);

  return { busy, claim, release };
}
