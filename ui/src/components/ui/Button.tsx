import type { ComponentPropsWithRef } from "react";
import { classNames } from "./classNames";
import "./controls.css";

export type ButtonVariant =
  | "primary"
  | "primary-soft"
  | "secondary"
  | "outline"
  | "warning"
  | "danger"
  | "danger-ghost"
  | "ghost";
export type ButtonSize = "sm" | "md" | "lg";

export interface ButtonProps extends ComponentPropsWithRef<"button"> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

// `type` defaults to "button": a control inside a form must not submit it by accident.
export function Button({ variant = "primary", size = "md", className, type = "button", ...rest }: ButtonProps) {
  return (
    <button
      type={type}
      className={classNames("noru-button", `noru-button--${variant}`, `noru-button--${size}`, className)}
      {...rest}
    />
  );
}
