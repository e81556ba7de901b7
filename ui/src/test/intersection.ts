import { act } from "@testing-library/react";
import { vi } from "vitest";

/**
 * A stand-in IntersectionObserver: every watched element starts out of reach;
 * `reach(pred)` tells each observer which of its elements are now near.
 */
export function fakeIntersection() {
  const observers: FakeObserver[] = [];
  class FakeObserver {
    readonly watched = new Set<Element>();
    constructor(readonly callback: IntersectionObserverCallback) {
      observers.push(this);
    }
    observe(el: Element) {
      this.watched.add(el);
    }
    unobserve(el: Element) {
      this.watched.delete(el);
    }
    disconnect() {
      this.watched.clear();
    }
    takeRecords() {
      return [];
    }
  }
  vi.stubGlobal("IntersectionObserver", FakeObserver);
  return {
    watched: () => observers.flatMap((o) => [...o.watched]),
    reach(near: (el: Element) => boolean) {
      act(() => {
        for (const o of observers) {
          const entries = [...o.watched].map((target) => ({ target, isIntersecting: near(target) }));
          o.callback(entries as unknown as IntersectionObserverEntry[], o as unknown as IntersectionObserver);
        }
      });
    },
  };
}
