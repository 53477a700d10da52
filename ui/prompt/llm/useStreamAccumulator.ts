import { useCallback, useRef, useState } from "react";

// The streamed pieces in order and their concatenation. Each piece is appended
// to the text once, so a long answer costs one copy per piece, not a rejoin.
export function useStreamAccumulator() {
  const parts = useRef<string[]>([]);
  const [text, setText] = useState("");

  const addPart = useCallback((piece: string) => {
    if (piece === "") return;
    parts.current.push(piece);
    setText((current) => current + piece);
  }, []);

  const reset = useCallback(() => {
    parts.current = [];
    setText("");
  }, []);

  return { text, parts: parts.current, addPart, reset };
}
