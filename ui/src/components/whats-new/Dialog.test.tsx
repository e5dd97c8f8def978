import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { Dialog, type DialogProps } from "./Dialog";

function Host(props: Partial<DialogProps>) {
  const [isOpen, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      {isOpen && (
        <Dialog
          title="Notes"
          closeLabel="Close"
          {...props}
          onClose={() => {
            props.onClose?.();
            setOpen(false);
          }}
        >
          <a href="https://noru.invalid/">Link</a>
          <button type="button" disabled>
            Off
          </button>
          <button type="button" style={{ display: "none" }}>
            Gone
          </button>
          <span aria-hidden="true">
            <button type="button">Hidden</button>
          </span>
          <input aria-label="Last" />
        </Dialog>
      )}
    </>
  );
}

async function openHost(props: Partial<DialogProps> = {}) {
  document.body.style.overflow = "auto";
  render(<Host {...props} />);
  const opener = screen.getByRole("button", { name: "Open" });
  opener.focus();
  fireEvent.click(opener);
  const dialog = screen.getByRole("dialog", { name: "Notes" });
  await act(() => new Promise((resolve) => requestAnimationFrame(resolve)));
  return { opener, dialog };
}

const tab = (shiftKey = false) =>
  fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey });
const focused = () =>
  document.activeElement?.textContent || document.activeElement?.getAttribute("aria-label");

it("keeps Tab inside the dialog, past what cannot take the focus", async () => {
  const { dialog } = await openHost();
  expect(document.activeElement).toBe(dialog);
  tab();
  expect(focused()).toBe("Close");
  tab();
  expect(focused()).toBe("Link");
  tab();
  expect(focused()).toBe("Last");
  tab();
  expect(focused()).toBe("Close");
  tab(true);
  expect(focused()).toBe("Last");
  (dialog as HTMLElement).focus();
  tab(true);
  expect(focused()).toBe("Last");
});

describe("closing", () => {
  it.each([
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
    ["the backdrop", () => fireEvent.mouseDown(document.querySelector(".dialog-backdrop")!)],
    ["the close button", () => fireEvent.click(screen.getByRole("button", { name: "Close" }))],
  ])("by %s gives back the scrolling and the focus", async (_name, close) => {
    const onClose = vi.fn();
    const { opener } = await openHost({ onClose });
    expect(document.body.style.overflow).toBe("hidden");
    close();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.body.style.overflow).toBe("auto");
    expect(document.activeElement).toBe(opener);
  });

  it("ignores presses inside the dialog, and Escape and the backdrop when not dismissible", async () => {
    const onClose = vi.fn();
    const { dialog } = await openHost({ onClose, dismissible: false });
    fireEvent.mouseDown(dialog);
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.mouseDown(document.querySelector(".dialog-backdrop")!);
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).not.toBeNull();
  });
});
