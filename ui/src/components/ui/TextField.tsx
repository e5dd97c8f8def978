import type { ComponentPropsWithRef } from "react";
import { classNames } from "./classNames";
import "./controls.css";

export type FieldVariant = "default" | "compact";

export interface TextFieldProps extends ComponentPropsWithRef<"input"> {
  variant?: FieldVariant;
}

export function TextField({ variant = "default", className, type = "text", ...rest }: TextFieldProps) {
  return (
    <input
      type={type}
      className={classNames("noru-field", `noru-field--${variant}`, className)}
      {...rest}
    />
  );
}
