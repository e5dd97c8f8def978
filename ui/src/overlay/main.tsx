// Until the overlay has its own view: names the state the overlay was last shown with.
import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { listen } from "../ipc";

function OverlayState() {
  const [state, setState] = useState("idle");
  useEffect(() => {
    const unlistens = [
      listen<unknown>("show-overlay", (event) => setState(String(event.payload))),
      listen("hide-overlay", () => setState("idle")),
    ];
    return () => {
      for (const unlisten of unlistens) void unlisten.then((stop) => stop());
    };
  }, []);
  return <span id="overlay-state">{state}</span>;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <OverlayState />
  </StrictMode>,
);
