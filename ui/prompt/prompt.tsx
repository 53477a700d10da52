import "../shared/i18n/i18n.ts";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installDragRegions } from "../shared/drag-region.ts";
import { clearMediaSession } from "./frame/completion-sound.ts";
import { PromptRoot } from "./PromptRoot.tsx";
import "./prompt.css";

installDragRegions();
clearMediaSession();

const root = document.getElementById("root");
if (!root) throw new Error("The page has no #root element");
createRoot(root).render(
  <StrictMode>
    <PromptRoot />
  </StrictMode>,
);
