import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, test, vi } from "vitest";
import { Button, type ButtonSize, type ButtonVariant } from "./Button";
import { ResetButton } from "./ResetButton";
import { SettingRow } from "./SettingRow";
import { SliderRow } from "./SliderRow";
import { ToggleRow } from "./ToggleRow";
import "./testTexts";

describe("ToggleRow", () => {
  test("toggles to the opposite value", async () => {
    const onChange = vi.fn();
    render(<ToggleRow label="Start Hidden" checked={false} onChange={onChange} />);
    await userEvent.setup().click(screen.getByRole("switch", { name: "Start Hidden" }));
    expect(onChange).toHaveBeenCalledWith(true);
  });

  test("cannot be toggled again until the update ends", async () => {
    // A caller that marks the key as updating while its write is in flight.
    const writes: boolean[] = [];
    function Row() {
      const [checked, setChecked] = useState(false);
      const [updating, setUpdating] = useState(false);
      return (
        <>
          <ToggleRow
            label="Launch on Startup"
            checked={checked}
            updating={updating}
            onChange={(next) => {
              writes.push(next);
              setChecked(next);
              setUpdating(true);
            }}
          />
          <button type="button" onClick={() => setUpdating(false)}>
            settle
          </button>
        </>
      );
    }
    render(<Row />);
    const user = userEvent.setup();
    const toggle = screen.getByRole("switch", { name: "Launch on Startup" });
    await user.click(toggle);
    expect((toggle as HTMLButtonElement).disabled).toBe(true);
    await user.click(toggle);
    expect(writes).toEqual([true]);
    await user.click(screen.getByText("settle"));
    await user.click(toggle);
    expect(writes).toEqual([true, false]);
  });

  test("a disabled row does not toggle", async () => {
    const onChange = vi.fn();
    render(<ToggleRow label="Overlay" checked onChange={onChange} disabled />);
    await userEvent.setup().click(screen.getByRole("switch"));
    expect(onChange).not.toHaveBeenCalled();
  });
});

describe("SettingRow", () => {
  test.each([
    ["tooltip", 1, false],
    ["inline", 0, true],
  ] as const)("description mode %s", (mode, infoTips, inline) => {
    render(
      <SettingRow title="Paste Method" description="Choose how text is inserted." descriptionMode={mode}>
        <span />
      </SettingRow>,
    );
    expect(screen.queryAllByRole("button", { name: "More information" })).toHaveLength(infoTips);
    expect(screen.queryByText("Choose how text is inserted.") !== null).toBe(inline);
  });
});

describe("SliderRow", () => {
  test.each([
    ["the default two decimals", undefined, 0.18, "0.18"],
    ["a whole value with two decimals", undefined, 1, "1.00"],
    ["a caller's format", (v: number) => `${Math.round(v * 100)}%`, 0.5, "50%"],
    ["a unit", (v: number) => `${v}ms`, 60, "60ms"],
  ])("shows the value in %s", (_name, valueFormat, value, shown) => {
    render(<SliderRow label="Volume" value={value} min={0} max={100} onChange={() => {}} valueFormat={valueFormat} />);
    expect(screen.getByText(shown)).toBeTruthy();
    expect(screen.getByRole("slider", { name: "Volume" }).getAttribute("aria-valuetext")).toBe(shown);
  });

  test("hides the value when asked", () => {
    render(<SliderRow label="Volume" value={0.5} min={0} max={1} onChange={() => {}} showValue={false} />);
    expect(screen.queryByText("0.50")).toBeNull();
  });

  test("moving it reports the new number", () => {
    const onChange = vi.fn();
    render(<SliderRow label="Paste Delay" value={60} min={10} max={5000} step={10} onChange={onChange} />);
    fireEvent.change(screen.getByRole("slider"), { target: { value: "120" } });
    expect(onChange).toHaveBeenCalledWith(120);
  });

  test.each([
    [10, 10, 5010, "0%"],
    [2510, 10, 5010, "50%"],
    [5010, 10, 5010, "100%"],
    [-5, 0, 1, "0%"],
    [3, 3, 3, "0%"],
  ])("value %s between %s and %s fills %s of the track", (value, min, max, fill) => {
    render(<SliderRow label="Delay" value={value} min={min} max={max} onChange={() => {}} />);
    expect(screen.getByRole("slider").style.getPropertyValue("--slider-fill")).toBe(fill);
  });

  test("its reset button names the row and is disabled while resetting", async () => {
    const onReset = vi.fn();
    const { rerender } = render(
      <SliderRow label="Hold Threshold" value={300} min={100} max={1000} onChange={() => {}} onReset={onReset} />,
    );
    const reset = screen.getByRole("button", { name: "Reset Hold Threshold to default" });
    await userEvent.setup().click(reset);
    expect(onReset).toHaveBeenCalledTimes(1);
    rerender(
      <SliderRow label="Hold Threshold" value={300} min={100} max={1000} onChange={() => {}} onReset={onReset} resetting />,
    );
    expect((reset as HTMLButtonElement).disabled).toBe(true);
  });

  test("without on reset there is no reset button", () => {
    render(<SliderRow label="Volume" value={0.5} min={0} max={1} onChange={() => {}} />);
    expect(screen.queryByRole("button", { name: /Reset/ })).toBeNull();
  });
});

describe("Button", () => {
  const variants: ButtonVariant[] = [
    "primary",
    "primary-soft",
    "secondary",
    "outline",
    "warning",
    "danger",
    "danger-ghost",
    "ghost",
  ];
  const sizes: ButtonSize[] = ["sm", "md", "lg"];
  // Every variant once, the sizes taken in turn.
  test.each(variants.map((variant, i) => [variant, sizes[i % sizes.length]] as const))("%s %s", (variant, size) => {
    render(
      <Button variant={variant} size={size} className="extra">
        Add
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Add" });
    expect([...button.classList]).toEqual(["noru-button", `noru-button--${variant}`, `noru-button--${size}`, "extra"]);
    expect(button.getAttribute("type")).toBe("button");
  });

  test("defaults to a medium primary button", () => {
    render(<Button>Donate</Button>);
    expect(screen.getByRole("button").className).toBe("noru-button noru-button--primary noru-button--md");
  });
});

describe("ResetButton", () => {
  test.each([
    ["the setting's name", { setting: "Microphone" }, "Reset Microphone to default"],
    ["its own name", { accessibleName: "Reset binding" }, "Reset binding"],
  ])("is labelled with %s", async (_name, props, label) => {
    const onClick = vi.fn();
    render(<ResetButton onClick={onClick} {...props} />);
    await userEvent.setup().click(screen.getByRole("button", { name: label }));
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  test("a disabled reset does nothing", async () => {
    const onClick = vi.fn();
    render(<ResetButton onClick={onClick} setting="Language" disabled />);
    await userEvent.setup().click(screen.getByRole("button"));
    expect(onClick).not.toHaveBeenCalled();
  });
});
