// The recording overlay's page. The localisation initialises on import, before anything else runs.
import "../i18n";
import "../styles/tokens.css";
import "./overlay.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Overlay } from "./Overlay";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Overlay />
  </StrictMode>,
);
