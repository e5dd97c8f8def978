import type { ComponentPropsWithRef } from "react";
import { classNames } from "./classNames";
import type { FieldVariant } from "./TextField";
import "./controls.css";

export interface TextAreaProps extends ComponentPropsWithRef<"textarea"> {
  variant?: FieldVariant;
}

export function TextArea({ variant = "default", className, ...rest }: TextAreaProps) {
  return (
    <textarea
      className={classNames("noru-field", "noru-textarea", `noru-textarea--${variant}`, className)}
      {...rest}
    />
  );
}
