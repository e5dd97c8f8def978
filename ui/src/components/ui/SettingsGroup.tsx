import type { ReactNode } from "react";
import "./controls.css";

export interface SettingsGroupProps {
  title?: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
}

export function SettingsGroup({ title, description, children }: SettingsGroupProps) {
  return (
    <section className="noru-group">
      {(title || description) && (
        <div className="noru-group__header">
          {title && <h2 className="noru-group__title">{title}</h2>}
          {description && <p className="noru-group__description">{description}</p>}
        </div>
      )}
      <div className="noru-group__card">{children}</div>
    </section>
  );
}
