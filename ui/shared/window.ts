// Queries of the shell's window service about the calling page's own window
// and the monitors; sizes and positions are physical pixels.
import { invoke } from "./ipc.ts";

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface Monitor {
  name: string | null;
  size: PhysicalSize;
  position: PhysicalPosition;
  scaleFactor: number;
}

export const availableMonitors = () => invoke<Monitor[]>("plugin:window|available_monitors");
export const currentMonitor = () => invoke<Monitor | null>("plugin:window|current_monitor");
export const innerSize = () => invoke<PhysicalSize>("plugin:window|inner_size");
export const outerSize = () => invoke<PhysicalSize>("plugin:window|outer_size");
export const outerPosition = () => invoke<PhysicalPosition>("plugin:window|outer_position");
export const scaleFactor = () => invoke<number>("plugin:window|scale_factor");
export const isVisible = () => invoke<boolean>("plugin:window|is_visible");
export const isFocused = () => invoke<boolean>("plugin:window|is_focused");
