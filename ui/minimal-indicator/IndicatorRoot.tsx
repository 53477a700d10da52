// The pill shown instead of the prompt window while a minimal-mode prompt
// runs: Processing, Cancel under the pointer, Error when the run failed, and
// the core's notice when the answer was copied but could not be pasted.
// Any click, or Enter or Space, cancels the run. Its texts come in the app's
// language from the windows that know it; English until they have spoken.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import {
  ENGLISH_INDICATOR_TEXTS,
  INDICATOR_TEXTS_EVENT,
  INDICATOR_TEXTS_WANTED_EVENT,
  readIndicatorTexts,
  type IndicatorTexts,
} from "../shared/i18n/indicator-texts.ts";
import { emit, invoke, listen, type ShellEvent } from "../shared/ipc.ts";
import { letGo } from "../shared/ui/clock.ts";

type Face = "notice" | "error" | "cancel" | "processing";

const backgrounds: Record<Face, string> = {
  notice: "rgba(40, 40, 40, 0.78)",
  error: "rgba(255, 59, 48, 0.85)",
  cancel: "rgba(215, 61, 76, 0.84)",
  processing: "rgba(40, 40, 40, 0.78)",
};

export function faceOf(isError: boolean, isHovered: boolean, notice: string | null = null): Face {
  if (notice !== null) return "notice";
  if (isError) return "error";
  return isHovered ? "cancel" : "processing";
}

// The page has no style sheet of its own: its few rules are set here.
const frame: CSSProperties = {
  display: "flex",
  height: "100vh",
  alignItems: "center",
  justifyContent: "center",
  fontFamily: 'system-ui, -apple-system, "Segoe UI", sans-serif',
  userSelect: "none",
};

const pill: CSSProperties = {
  display: "inline-flex",
  alignItems: "center",
  gap: 8,
  height: 40,
  padding: "0 16px",
  boxSizing: "border-box",
  borderRadius: 20,
  borderStyle: "solid",
  borderWidth: 0.5,
  color: "rgba(255, 255, 255, 0.9)",
  fontSize: 13,
  fontWeight: 500,
  letterSpacing: -0.08,
  backdropFilter: "blur(40px) saturate(180%)",
  transition: "background 0.14s, transform 0.14s",
  cursor: "pointer",
  outline: "none",
};

function settlePage() {
  for (const element of [document.documentElement, document.body]) {
    element.style.margin = "0";
    element.style.background = "transparent";
    element.style.overflow = "hidden";
  }
}

function Spinner() {
  const ref = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    const element = ref.current;
    if (typeof element?.animate !== "function") return;
    const turn = element.animate([{ transform: "rotate(0deg)" }, { transform: "rotate(360deg)" }], { duration: 700, iterations: Infinity, easing: "linear" });
    return () => letGo(turn);
  }, []);
  return (
    <span
      ref={ref}
      aria-hidden="true"
      style={{
        width: 14,
        height: 14,
        boxSizing: "border-box",
        borderRadius: "50%",
        border: "2px solid rgba(255, 255, 255, 0.25)",
        borderTopColor: "rgba(255, 255, 255, 0.9)",
      }}
    />
  );
}

function CrossIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true">
      <path d="M3 3l8 8M11 3l-8 8" stroke="currentColor" strokeWidth="2" strokeLinecap="round" fill="none" />
    </svg>
  );
}

export function IndicatorRoot() {
  const [isError, setIsError] = useState(false);
  const [isHovered, setIsHovered] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [texts, setTexts] = useState<IndicatorTexts>(ENGLISH_INDICATOR_TEXTS);

  useEffect(() => {
    document.documentElement.lang = texts.language;
  }, [texts.language]);

  useEffect(() => {
    document.title = "Minimal Indicator";
    settlePage();
    let active = true;
    const stops: (() => Promise<void>)[] = [];
    const follow = (event: string, handler: (delivery: ShellEvent<unknown>) => void) =>
      listen(event, handler).then(
        (stop) => {
          if (active) stops.push(stop);
          else stop().catch((error: unknown) => console.error(`Failed to stop listening to ${event}:`, error));
        },
        (error: unknown) => console.error(`Failed to listen to ${event}:`, error),
      );
    void follow("minimal-error", () => {
      setIsError(true);
      setIsHovered(false);
    });
    void follow("minimal-reset", () => {
      setIsError(false);
      setIsHovered(false);
      setNotice(null);
    });
    void follow("minimal-notice", (event: { payload: unknown }) => {
      const text = (event.payload as { text?: unknown } | null)?.text;
      setNotice(typeof text === "string" ? text : "");
      setIsError(false);
    });
    // Asked once listening, so that a window that loaded first answers too.
    void follow(INDICATOR_TEXTS_EVENT, (event) => {
      const told = readIndicatorTexts(event.payload);
      if (told) setTexts(told);
    }).then(() => {
      if (active) emit(INDICATOR_TEXTS_WANTED_EVENT).catch((error: unknown) => console.error("Failed to ask for the indicator's texts:", error));
    });
    return () => {
      active = false;
      for (const stop of stops) stop().catch((error: unknown) => console.error("Failed to stop listening:", error));
    };
  }, []);

  const cancelRun = () => {
    setIsError(false);
    setIsHovered(false);
    setNotice(null);
    invoke("cancel_minimal_mode").catch((error: unknown) => console.error("Failed to cancel minimal mode:", error));
  };

  const face = faceOf(isError, isHovered, notice);
  const hoverLook = face === "cancel";
  return (
    <div style={frame}>
      <div
        role="button"
        tabIndex={0}
        aria-label={texts.cancelRequest}
        title={texts.cancelRequest}
        data-face={face}
        // The window's outline where no compositor shows what lies around the pill.
        data-window-shape=""
        style={{
          ...pill,
          background: backgrounds[face],
          borderColor: hoverLook ? "rgba(255, 255, 255, 0.3)" : "rgba(255, 255, 255, 0.12)",
          transform: hoverLook ? "scale(1.02)" : "scale(1)",
        }}
        onPointerEnter={() => setIsHovered(true)}
        onPointerLeave={() => setIsHovered(false)}
        onClick={cancelRun}
        onKeyDown={(event) => {
          if (event.key !== "Enter" && event.key !== " ") return;
          event.preventDefault();
          cancelRun();
        }}
      >
        {face === "processing" && <Spinner />}
        {(face === "error" || face === "cancel") && <CrossIcon />}
        <span>{face === "notice" ? notice : texts[face]}</span>
      </div>
    </div>
  );
}
