// Every test starts from an empty bridge, empty local storage and a fresh document, with the
// browser services jsdom lacks stood in for.
import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";
import { resetBridge } from "./bridge";
import { installIntersectionObserver } from "./browserApis";

// A wait ends as soon as its condition holds; the long limit only spares a loaded machine
// (CI runs these beside a compile) from failing a test that was merely slow.
configure({ asyncUtilTimeout: 10_000 });

beforeEach(() => {
  resetBridge();
  installIntersectionObserver();
  localStorage.clear();
});

afterEach(() => {
  cleanup();
});
