import { useCallback, useEffect, useRef, useState } from "react";

// Tells an element whether it lies within about a screen of the visible part
// of its scrolling container. One observer per container serves every element
// in it. Without IntersectionObserver every element counts as near.

const MARGIN = "800px 0px";

type Listener = (near: boolean) => void;

const observers = new Map<Element | null, IntersectionObserver>();
const listeners = new WeakMap<Element, Listener>();

function scrollContainer(el: Element): Element | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    if (observers.has(p)) return p;
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === "auto" || overflow === "scroll") return p;
  }
  return null;
}

function observerFor(root: Element | null): IntersectionObserver {
  let observer = observers.get(root);
  if (!observer) {
    observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) listeners.get(entry.target)?.(entry.isIntersecting);
      },
      { root, rootMargin: MARGIN },
    );
    observers.set(root, observer);
  }
  return observer;
}

/** A ref for the element to watch, and whether it is near the visible area. */
export function useNearViewport<T extends Element>(): [(el: T | null) => void, boolean] {
  const supported = typeof IntersectionObserver !== "undefined";
  const [near, setNear] = useState(!supported);
  const watched = useRef<{ el: Element; observer: IntersectionObserver } | null>(null);

  const release = useCallback(() => {
    const w = watched.current;
    if (!w) return;
    w.observer.unobserve(w.el);
    listeners.delete(w.el);
    watched.current = null;
  }, []);

  const ref = useCallback(
    (el: T | null) => {
      if (!supported || watched.current?.el === el) return;
      release();
      if (!el) return;
      const observer = observerFor(scrollContainer(el));
      listeners.set(el, setNear);
      observer.observe(el);
      watched.current = { el, observer };
    },
    [supported, release],
  );

  useEffect(() => release, [release]);
  return [ref, near];
}
