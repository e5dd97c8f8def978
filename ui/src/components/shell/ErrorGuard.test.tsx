import { render } from "@testing-library/react";
import { expect, it, vi } from "vitest";
import { ErrorGuard } from "./ErrorGuard";

function Broken(): never {
  throw new Error("bad release note");
}

it("logs a failing part with its context and draws the rest", () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  const { container } = render(
    <div>
      <ErrorGuard context="What's New">
        <Broken />
      </ErrorGuard>
      <span>still here</span>
    </div>,
  );
  expect(container.textContent).toBe("still here");
  const logged = error.mock.calls.find((call) => String(call[0]).includes("What's New"));
  expect(logged?.[1]).toEqual(new Error("bad release note"));
  expect(String(logged?.[2])).toContain("Broken");
});
