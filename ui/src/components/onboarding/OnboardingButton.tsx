// The primary button of an onboarding screen's bottom bar.
import type { ComponentPropsWithRef } from "react";
import { classNames } from "../ui/classNames";

export function OnboardingButton({
  className,
  tone = "primary",
  type = "button",
  ...rest
}: ComponentPropsWithRef<"button"> & { tone?: "primary" | "outline" }) {
  return (
    <button type={type} className={classNames("onboarding-button", `onboarding-button--${tone}`, className)} {...rest} />
  );
}
