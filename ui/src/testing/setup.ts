// Every test starts from an empty bridge, empty local storage and a fresh document.
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";
import { resetBridge } from "./bridge";

beforeEach(() => {
  resetBridge();
  localStorage.clear();
});

afterEach(() => {
  cleanup();
});
