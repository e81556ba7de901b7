import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach, vi } from "vitest";
import "../shared/i18n";
import { stopDroppingGesture } from "../shared/useSingleAction";
import { forgetDialogs, installDialogPolyfill } from "./dialog";

// findBy* and waitFor wait on real loopback HTTP and timers: on a loaded machine that
// takes far longer than the library's one second. A bound only, never a timing check.
configure({ asyncUtilTimeout: 20_000 });

// Stores come from ui/__mocks__/zustand.ts, which puts them back after each test.
vi.mock("zustand");

installDialogPolyfill();

afterEach(async () => {
  cleanup();
  forgetDialogs();
  // each test is a fresh page: no click of one is the rest of another's gesture
  stopDroppingGesture();
  ((await import("zustand")) as unknown as { resetAllStores: () => void }).resetAllStores();
  // Each test is a fresh page: no picture kept from the one before. Loaded here,
  // not on top, so that it sees the test file's mock of the bridge.
  (await import("../shared/imageCache")).forgetAllImages();
});
