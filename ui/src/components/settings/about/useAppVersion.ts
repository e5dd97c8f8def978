import { useEffect, useState } from "react";
import { app } from "../../../ipc";

// The program's version, asked once per mount; null until known and when it can't be read.
export function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let isMounted = true;
    app
      .getVersion()
      .then((value) => {
        if (isMounted) setVersion(value);
      })
      .catch((error: unknown) => console.error("Failed to get app version:", error));
    return () => {
      isMounted = false;
    };
  }, []);
  return version;
}
