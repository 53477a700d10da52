import "../shared/i18n/i18n.ts";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installDragRegions } from "../shared/drag-region.ts";
import { AppRoot } from "./AppRoot.tsx";
import { markStarting } from "./FirstFrame.tsx";
import { installTabWrap } from "./tab-wrap.ts";
import "./main.css";

installDragRegions();
installTabWrap();
markStarting();

const root = document.getElementById("root");
if (!root) throw new Error("The page has no #root element");
createRoot(root).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
