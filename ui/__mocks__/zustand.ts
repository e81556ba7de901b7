// Every store made during a test run goes back to the state it was created with
// after each test (src/test/setup.ts mocks zustand with this file).
import { act } from "@testing-library/react";
import { vi } from "vitest";
import type * as Zustand from "zustand";

const actual = await vi.importActual<typeof Zustand>("zustand");
const resets = new Set<() => void>();

const remembered = <S>(createState: Zustand.StateCreator<S>) => {
  const store = actual.create(createState);
  const initial = store.getInitialState();
  resets.add(() => store.setState(initial, true));
  return store;
};

export const create = (<S>(createState?: Zustand.StateCreator<S>) =>
  createState === undefined ? remembered : remembered(createState)) as typeof Zustand.create;

export const createStore = actual.createStore;
export const useStore = actual.useStore;

/** Puts every store back to its first state. */
export function resetAllStores(): void {
  act(() => resets.forEach((reset) => reset()));
}
