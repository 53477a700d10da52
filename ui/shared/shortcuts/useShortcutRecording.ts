// The shortcut recorder's state: which keys are held, the combination shown,
// whether it is reserved, and when it is taken. While recording, every key of
// the page belongs to the recorder (Escape, Tab and Enter included).
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../ipc.ts";
import { isCompleteCombination, isModifierKey, isReservedShortcut, keyNameFromEvent, shownKeys, toAccelerator } from "./accelerator.ts";

// A complete combination is taken once it has stood this long after its last key down.
export const TAKE_AFTER_MS = 300;
// The core ends a suspension of its shortcuts that is not renewed within its
// lease (10 s), so a page that goes away while recording leaves none dead.
export const SUSPENSION_RENEW_MS = 3000;

function suspendGlobalShortcuts(suspended: boolean) {
  invoke("set_global_shortcuts_suspended", { suspended }).catch((error: unknown) =>
    console.error("Failed to suspend the global shortcuts:", error),
  );
}

// While recording in a window that has the focus, the program's own shortcuts
// are suspended: a combination it already holds reaches the recorder instead
// of running (and of sending its copy keystroke into this page).
function useSuspendedShortcuts(recording: boolean) {
  useEffect(() => {
    if (!recording) return;
    const renew = () => {
      if (document.hasFocus()) suspendGlobalShortcuts(true);
    };
    const resume = () => suspendGlobalShortcuts(false);
    renew();
    const timer = setInterval(renew, SUSPENSION_RENEW_MS);
    window.addEventListener("focus", renew);
    window.addEventListener("blur", resume);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", renew);
      window.removeEventListener("blur", resume);
      resume();
    };
  }, [recording]);
}

export function useShortcutRecording(onTake: (accelerator: string) => void) {
  const [recording, setRecording] = useState(false);
  const [shown, setShown] = useState<readonly string[]>([]);
  const [reserved, setReserved] = useState(false);
  const recordingRef = useRef(false);
  const held = useRef<string[]>([]); // in the order the keys went down
  const shownRef = useRef<readonly string[]>([]);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const take = useRef(onTake);
  useEffect(() => {
    take.current = onTake;
  });

  const cancelTimer = () => {
    clearTimeout(timer.current);
    timer.current = undefined;
  };
  const show = (list: readonly string[]) => {
    shownRef.current = list;
    setShown(list);
  };
  const setRecordingFlag = (on: boolean) => {
    recordingRef.current = on;
    setRecording(on);
  };
  const leave = useCallback(() => {
    cancelTimer();
    held.current = [];
    show([]);
    setRecordingFlag(false);
  }, []);

  const start = useCallback(() => {
    cancelTimer();
    held.current = [];
    show([]);
    setReserved(false);
    setRecordingFlag(true);
  }, []);

  const shownChanged = useCallback(
    (list: readonly string[]) => {
      cancelTimer();
      if (!isCompleteCombination(list)) return;
      const text = toAccelerator(list);
      if (isReservedShortcut(text)) {
        setReserved(true);
        return;
      }
      setReserved(false);
      timer.current = setTimeout(() => {
        leave();
        take.current(text);
      }, TAKE_AFTER_MS);
    },
    [leave],
  );

  useEffect(() => {
    if (!recording) return;
    const down = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (!event.code) return; // a key without a physical position has no name
      const name = keyNameFromEvent(event);
      // A first modifier alone changes nothing shown.
      if (isModifierKey(name) && held.current.length === 0) {
        held.current = [name];
        return;
      }
      if (!held.current.includes(name)) held.current = [...held.current, name];
      // Key repeats rebuild the list too, which postpones the taking.
      const list = shownKeys(held.current);
      show(list);
      shownChanged(list);
    };
    const up = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const name = keyNameFromEvent(event);
      held.current = held.current.filter((heldName) => heldName !== name);
    };
    document.addEventListener("keydown", down, true);
    document.addEventListener("keyup", up, true);
    return () => {
      document.removeEventListener("keydown", down, true);
      document.removeEventListener("keyup", up, true);
    };
  }, [recording, shownChanged]);

  useEffect(() => cancelTimer, []);
  useSuspendedShortcuts(recording);

  // Losing the focus takes a complete allowed combination at once, drops an
  // incomplete one, and keeps recording on a reserved one.
  const blur = useCallback(() => {
    if (!recordingRef.current) return;
    const list = shownRef.current;
    if (!isCompleteCombination(list)) {
      leave();
      return;
    }
    const text = toAccelerator(list);
    if (isReservedShortcut(text)) {
      setReserved(true);
      return;
    }
    leave();
    take.current(text);
  }, [leave]);

  return { recording, shown, reserved, start, blur, leave };
}
