import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, test, vi } from "vitest";
import { Dropdown, type DropdownOption } from "./Dropdown";
import "./testTexts";

const options: DropdownOption[] = [
  { value: "bottom", label: "Bottom" },
  { value: "top", label: "Top", description: "Near the menu bar" },
  { value: "side", label: "Side", disabled: true },
];

function setup(props: Partial<Parameters<typeof Dropdown>[0]> = {}) {
  const onSelect = vi.fn();
  const onOpen = vi.fn();
  render(
    <div>
      <p>outside</p>
      <Dropdown options={options} selectedValue="bottom" onSelect={onSelect} onOpen={onOpen} {...props} />
    </div>,
  );
  return { onSelect, onOpen, user: userEvent.setup(), button: screen.getByRole("button", { name: /./ }) };
}

describe("Dropdown", () => {
  test.each([
    ["a listed value", "top", undefined, "Top"],
    ["a value not listed", "sec15", undefined, "Select an option..."],
    ["no value", null, undefined, "Select an option..."],
    ["a value not listed, own placeholder", "sec15", "Select retention period...", "Select retention period..."],
  ])("shows %s", (_name, selectedValue, placeholder, shown) => {
    const { button } = setup({ selectedValue, placeholder });
    expect(button.textContent).toBe(shown);
  });

  test("opening calls on open once, closing calls nothing", async () => {
    const { user, button, onOpen } = setup();
    await user.click(button);
    expect(screen.getByRole("listbox")).toBeTruthy();
    expect(button.getAttribute("aria-expanded")).toBe("true");
    await user.click(button);
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(onOpen).toHaveBeenCalledTimes(1);
  });

  test("lists labels, descriptions and the selected mark; choosing closes without changing the shown value", async () => {
    const { user, button, onSelect } = setup();
    await user.click(button);
    const rendered = screen.getAllByRole("option");
    expect(rendered.map((o) => o.textContent)).toEqual(["Bottom", "TopNear the menu bar", "Side"]);
    expect(rendered.map((o) => o.getAttribute("aria-selected"))).toEqual(["true", "false", "false"]);
    await user.click(rendered[1]);
    expect(onSelect).toHaveBeenCalledWith("top");
    expect(screen.queryByRole("listbox")).toBeNull();
    // The caller decides what is selected.
    expect(button.textContent).toBe("Bottom");
  });

  test("a disabled option cannot be chosen", async () => {
    const { user, button, onSelect } = setup();
    await user.click(button);
    await user.click(screen.getByRole("option", { name: "Side" }));
    expect(onSelect).not.toHaveBeenCalled();
    expect(screen.getByRole("listbox")).toBeTruthy();
  });

  test("an empty list says so", async () => {
    const { user, button } = setup({ options: [] });
    await user.click(button);
    expect(screen.getByRole("listbox").textContent).toBe("No options found");
  });

  test("a press outside closes the list", async () => {
    const { user, button, onSelect } = setup();
    await user.click(button);
    await user.click(screen.getByText("outside"));
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(onSelect).not.toHaveBeenCalled();
  });

  test("Escape closes the list, keeps the key from other handlers and refocuses the button", async () => {
    const pageHandler = vi.fn();
    document.addEventListener("keydown", pageHandler);
    try {
      const { user, button } = setup();
      await user.click(button);
      screen.getAllByRole("option")[0].focus();
      await user.keyboard("{Escape}");
      expect(screen.queryByRole("listbox")).toBeNull();
      expect(document.activeElement).toBe(button);
      expect(pageHandler).not.toHaveBeenCalled();
      // Closed, Escape is no longer taken.
      await user.keyboard("{Escape}");
      expect(pageHandler).toHaveBeenCalledTimes(1);
    } finally {
      document.removeEventListener("keydown", pageHandler);
    }
  });

  test("a disabled dropdown never opens", async () => {
    const { user, button, onOpen } = setup({ disabled: true });
    await user.click(button);
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(onOpen).not.toHaveBeenCalled();
  });

  test("a list open when the dropdown is disabled closes and stays closed", async () => {
    const onSelect = vi.fn();
    const { rerender } = render(<Dropdown options={options} selectedValue="top" onSelect={onSelect} />);
    await userEvent.setup().click(screen.getByRole("button"));
    rerender(<Dropdown options={options} selectedValue="top" onSelect={onSelect} disabled />);
    rerender(<Dropdown options={options} selectedValue="top" onSelect={onSelect} />);
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});
