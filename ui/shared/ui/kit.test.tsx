import "@testing-library/jest-dom/vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createRef, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cn } from "../cn.ts";
import i18n from "../i18n/i18n.ts";
import { toast } from "../toast.ts";
import { Button } from "./Button.tsx";
import { ConfirmDialog } from "./ConfirmDialog.tsx";
import { Dialog, DialogContent, DialogDescription, DialogTitle, DialogTrigger } from "./Dialog.tsx";
import { Spinner } from "./Spinner.tsx";
import { Switch } from "./Switch.tsx";
import { Toaster } from "./Toaster.tsx";
import { Tooltip, TooltipContent, TooltipTrigger } from "./Tooltip.tsx";

afterEach(cleanup);

describe("cn", () => {
  it.each([
    [["px-4 py-2", "px-2"], "py-2 px-2"],
    [["text-sm", false, null, undefined, 0, "font-medium"], "text-sm 0 font-medium"],
    [[{ "bg-primary": true, hidden: false }, ["rounded-md", ["rounded-lg"]]], "bg-primary rounded-lg"],
    [["justify-center", "justify-start"], "justify-start"],
  ])("%j gives %s", (values, expected) => {
    expect(cn(...(values as Parameters<typeof cn>))).toBe(expected);
  });
});

describe("Button", () => {
  it("lets the caller's classes win and forwards ref and props", async () => {
    const ref = createRef<HTMLButtonElement>();
    const onClick = vi.fn();
    render(
      <Button ref={ref} variant="destructive" size="sm" className="px-6" onClick={onClick}>
        Delete
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Delete" });
    expect(ref.current).toBe(button);
    expect(button).toHaveAttribute("data-variant", "destructive");
    expect(button.className).toContain("px-6");
    expect(button.className).not.toContain("px-3");
    await userEvent.click(button);
    expect(onClick).toHaveBeenCalledOnce();
  });
});

describe("Switch", () => {
  it("is a switch that reports its new state", async () => {
    function Row() {
      const [on, setOn] = useState(false);
      return (
        <>
          <label htmlFor="sound">Sound</label>
          <Switch id="sound" checked={on} onCheckedChange={setOn} />
        </>
      );
    }
    render(<Row />);
    const control = screen.getByRole("switch", { name: "Sound" });
    expect(control).toHaveAttribute("aria-checked", "false");
    await userEvent.click(control);
    expect(control).toHaveAttribute("aria-checked", "true");
  });
});

describe("ConfirmDialog", () => {
  function setup(pending: boolean) {
    const onOpenChange = vi.fn();
    const onConfirm = vi.fn();
    render(
      <ConfirmDialog
        open
        onOpenChange={onOpenChange}
        title="Clear All App Data?"
        description="This will permanently delete:"
        confirmLabel="Yes, Clear All Data"
        cancelLabel="Cancel"
        pendingLabel="Clearing..."
        variant="destructive"
        pending={pending}
        onConfirm={onConfirm}
      />,
    );
    return { onOpenChange, onConfirm };
  }

  it("asks, and leaves closing to the caller", async () => {
    const { onOpenChange, onConfirm } = setup(false);
    const dialog = screen.getByRole("alertdialog", { name: "Clear All App Data?" });
    expect(dialog).toHaveAccessibleDescription("This will permanently delete:");
    await userEvent.click(screen.getByRole("button", { name: "Yes, Clear All Data" }));
    expect(onConfirm).toHaveBeenCalledOnce();
    expect(onOpenChange).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onOpenChange).toHaveBeenLastCalledWith(false);
  });

  it("cannot be answered or closed while pending", async () => {
    const { onOpenChange } = setup(true);
    expect(screen.getByRole("button", { name: "Cancel" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Clearing..." })).toBeDisabled();
    await userEvent.keyboard("{Escape}");
    expect(onOpenChange).not.toHaveBeenCalled();
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
  });
});

describe("DialogTrigger", () => {
  it("stays a plain button that opens its dialog", async () => {
    render(
      <Dialog>
        <DialogTrigger asChild>
          <Button>Browse</Button>
        </DialogTrigger>
        <DialogContent closeLabel="Close">
          <DialogTitle>Library</DialogTitle>
          <DialogDescription>All prompts</DialogDescription>
        </DialogContent>
      </Dialog>,
    );
    const trigger = screen.getByRole("button", { name: "Browse" });
    expect(trigger).toHaveAttribute("aria-haspopup", "false");
    await userEvent.click(trigger);
    expect(screen.getByRole("dialog", { name: "Library" })).toBeInTheDocument();
  });
});

describe("Spinner", () => {
  it("is a status named Loading in the current language, unless its caller names it", async () => {
    const { rerender } = render(<Spinner className="size-3" />);
    const spinner = screen.getByRole("status", { name: "Loading" });
    expect(spinner).not.toHaveAttribute("aria-hidden");
    expect(spinner.getAttribute("class")).toContain("size-3");
    await act(() => i18n.changeLanguage("de"));
    try {
      expect(screen.getByRole("status")).toHaveAccessibleName("Wird geladen");
    } finally {
      await act(() => i18n.changeLanguage("en"));
    }
    rerender(<Spinner aria-label="Checking for updates" />);
    expect(screen.getByRole("status")).toHaveAccessibleName("Checking for updates");
  });
});

describe("Tooltip", () => {
  it("works without a provider of its own", () => {
    render(
      <Tooltip open>
        <TooltipTrigger>Purple</TooltipTrigger>
        <TooltipContent>Hue 270</TooltipContent>
      </Tooltip>,
    );
    expect(screen.getByRole("tooltip")).toHaveTextContent("Hue 270");
  });
});

describe("toast.promise", () => {
  it.each([
    ["resolves", true, "Prompt saved"],
    ["rejects", false, "Failed: disk full"],
  ])("shows the loading text, then the outcome when the write %s", async (_case, succeed, outcome) => {
    render(<Toaster theme="dark" />);
    let settle!: () => void;
    const write = new Promise<string>((resolve, reject) => {
      settle = () => (succeed ? resolve("p1") : reject(new Error("disk full")));
    });
    act(() =>
      toast.promise(write, {
        loading: "Saving…",
        success: (id) => (id === "p1" ? "Prompt saved" : "wrong value"),
        error: (error) => `Failed: ${(error as Error).message}`,
      }),
    );
    expect(await screen.findByText("Saving…")).toBeInTheDocument();
    await act(async () => {
      settle();
      await write.catch(() => undefined);
    });
    expect(await screen.findByText(outcome)).toBeInTheDocument();
    expect(screen.queryByText("Saving…")).not.toBeInTheDocument();
    act(() => toast.dismiss());
  });
});
