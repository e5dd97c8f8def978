// The footer's version of the program, asked once; nothing is shown when it can't be read.
import { useEffect, useState } from "react";
import { app } from "../../ipc";

export function AppVersion() {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let isMounted = true;
    app
      .getVersion()
      .then((value) => isMounted && setVersion(value))
      .catch((error: unknown) => console.error("Failed to get app version:", error));
    return () => {
      isMounted = false;
    };
  }, []);
  if (!version) return null;
  return (
    <>
      <span className="footer__separator" aria-hidden="true">
        •
      </span>
      <span className="footer__version">v{version}</span>
    </>
  );
}
