// Every test starts from an empty bridge, empty local storage and a fresh document, with the
// browser services jsdom lacks stood in for.
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";
import { resetBridge } from "./bridge";
import { installIntersectionObserver } from "./browserApis";

beforeEach(() => {
  resetBridge();
  installIntersectionObserver();
  localStorage.clear();
});

afterEach(() => {
  cleanup();
});
