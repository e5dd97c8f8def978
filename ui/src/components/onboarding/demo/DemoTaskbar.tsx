import type { Ref } from "react";
import { TrayGlyph, type TrayState } from "./TrayGlyph";

// A desktop taskbar: the start button and three app icons in the middle, the program's tray
// icon and the clock at the end.
export function DemoTaskbar({ tray, trayRef }: { tray: TrayState; trayRef?: Ref<HTMLSpanElement> }) {
  return (
    <div className="demo-taskbar" aria-hidden="true">
      <span className="demo-taskbar__apps">
        <svg className="demo-taskbar__start" viewBox="0 0 14 14" width="14" height="14">
          <rect x="0" y="0" width="6.3" height="6.3" rx="1" />
          <rect x="7.7" y="0" width="6.3" height="6.3" rx="1" />
          <rect x="0" y="7.7" width="6.3" height="6.3" rx="1" />
          <rect x="7.7" y="7.7" width="6.3" height="6.3" rx="1" />
        </svg>
        <span className="demo-taskbar__app demo-taskbar__app--a" />
        <span className="demo-taskbar__app demo-taskbar__app--b" />
        <span className="demo-taskbar__app demo-taskbar__app--c" />
      </span>
      <span className="demo-taskbar__tray">
        <span className="demo-taskbar__icon" ref={trayRef} data-tray-icon="">
          <TrayGlyph state={tray} size={14} />
        </span>
        <span className="demo-taskbar__clock">9:41</span>
      </span>
    </div>
  );
}
