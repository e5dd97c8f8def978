// The settings window's page. The localisation initialises on import, before anything else runs.
import "./i18n";
import "./styles/tokens.css";
import "./styles/app.css";
import "./styles/fonts.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { startPage } from "./components/shell/startPage";

startPage();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
