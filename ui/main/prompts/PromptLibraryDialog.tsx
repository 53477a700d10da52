import { Library } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../../shared/cn.ts";
import { PromptsRepository } from "../../shared/db/prompts-repository.ts";
import { usePrompts } from "../../shared/hooks/usePrompts.ts";
import { toast } from "../../shared/toast.ts";
import { Button } from "../../shared/ui/Button.tsx";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle, DialogTrigger } from "../../shared/ui/Dialog.tsx";
import { Spinner } from "../../shared/ui/Spinner.tsx";
import { Tabs, TabsList, TabsTrigger } from "../../shared/ui/Tabs.tsx";
import {
  entryDescription,
  entryName,
  existingNames,
  isAlreadyAdded,
  LIBRARY_CATEGORIES,
  libraryEntryToPrompt,
  PROMPT_LIBRARY,
  type PromptLibraryEntry,
} from "./prompt-library.ts";

const ALL = "all";

export interface PromptLibraryDialogProps {
  // The element that opens the dialog; by default an outlined "Browse Library" button.
  trigger?: ReactNode;
}

// Lets the user tick entries of the built-in library and adds them, in library
// order and the current language, after the existing prompts.
export function PromptLibraryDialog({ trigger }: PromptLibraryDialogProps) {
  const { t } = useTranslation();
  const { prompts, refetch } = usePrompts();
  const [open, setOpen] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [tab, setTab] = useState<string>(ALL);
  const [adding, setAdding] = useState(false);
  const names = existingNames(prompts);
  const shown = tab === ALL ? PROMPT_LIBRARY : PROMPT_LIBRARY.filter((entry) => entry.category === tab);

  const changeOpen = (next: boolean) => {
    if (adding && !next) return;
    setOpen(next);
    if (!next) {
      setSelected(new Set());
      setTab(ALL);
    }
  };

  const toggle = (entry: PromptLibraryEntry) => {
    if (isAlreadyAdded(t, entry, names)) return;
    setSelected((current) => {
      const next = new Set(current);
      if (next.has(entry.libraryId)) next.delete(entry.libraryId);
      else next.add(entry.libraryId);
      return next;
    });
  };

  const add = async () => {
    setAdding(true);
    try {
      const before = names;
      const base = prompts.length;
      let added = 0;
      for (const entry of PROMPT_LIBRARY) {
        if (!selected.has(entry.libraryId) || isAlreadyAdded(t, entry, before)) continue;
        await PromptsRepository.createPrompt(libraryEntryToPrompt(t, entry, base + added));
        added++;
      }
      await refetch();
      if (added > 0) toast.success(t("browseLibrary.addedCount", { count: added }));
      else toast.info(t("browseLibrary.allExist"));
      setSelected(new Set());
      setOpen(false);
    } catch (error) {
      console.error("Failed to add prompts:", error);
      toast.error(t("browseLibrary.addError"));
      void refetch();
    } finally {
      setAdding(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={changeOpen}>
      <DialogTrigger asChild>
        {trigger ?? (
          <Button variant="outline">
            <Library aria-hidden />
            {t("browseLibrary.trigger")}
          </Button>
        )}
      </DialogTrigger>
      <DialogContent className="max-w-[42rem]" closeLabel={t("common.close")}>
        <DialogHeader>
          <DialogTitle>{t("browseLibrary.title")}</DialogTitle>
          <DialogDescription>{t("browseLibrary.description")}</DialogDescription>
        </DialogHeader>
        <Tabs value={tab} onValueChange={setTab} className="items-center">
          <TabsList>
            <TabsTrigger value={ALL}>{t("browseLibrary.categories.all")}</TabsTrigger>
            {LIBRARY_CATEGORIES.map((category) => (
              <TabsTrigger key={category} value={category}>
                {t(`promptLibrary.categories.${category}`)}
              </TabsTrigger>
            ))}
          </TabsList>
        </Tabs>
        <div className="flex h-[350px] flex-col gap-2 overflow-y-auto pr-1" role="list">
          {shown.map((entry) => (
            <PromptLibraryRow
              key={entry.libraryId}
              prompt={entry}
              selected={selected.has(entry.libraryId)}
              disabled={isAlreadyAdded(t, entry, names)}
              onToggle={() => toggle(entry)}
            />
          ))}
        </div>
        <div className="flex items-center justify-between gap-4 border-t pt-4">
          <span className="text-sm text-muted-foreground">{t("browseLibrary.selectedCount", { count: selected.size })}</span>
          <Button disabled={selected.size === 0 || adding} onClick={() => void add()}>
            {adding && <Spinner aria-hidden />}
            {adding ? t("browseLibrary.adding") : t("browseLibrary.addSelected")}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}

export interface PromptLibraryRowProps {
  prompt: PromptLibraryEntry;
  selected: boolean;
  disabled: boolean;
  onToggle: () => void;
}

export function PromptLibraryRow({ prompt, selected, disabled, onToggle }: PromptLibraryRowProps) {
  const { t } = useTranslation();
  const id = `library-${prompt.libraryId}`;
  return (
    <div
      role="listitem"
      data-library-id={prompt.libraryId}
      onClick={disabled ? undefined : onToggle}
      className={cn(
        "flex items-start gap-3 rounded-lg border p-3",
        disabled ? "cursor-not-allowed bg-muted opacity-50" : selected ? "border-primary bg-primary/5" : "hover:bg-accent/60",
      )}
    >
      <input
        id={id}
        type="checkbox"
        className="mt-0.5 size-4 accent-primary"
        checked={selected}
        disabled={disabled}
        onClick={(event) => event.stopPropagation()}
        onChange={onToggle}
      />
      <label htmlFor={id} className={cn("flex min-w-0 flex-col gap-0.5", disabled && "cursor-not-allowed")} onClick={(event) => event.stopPropagation()}>
        <span className="text-sm font-medium">
          {entryName(t, prompt)}
          {disabled && <span className="ml-2 text-xs font-normal text-muted-foreground">{t("browseLibrary.alreadyAdded")}</span>}
        </span>
        <span className="text-xs text-muted-foreground">{entryDescription(t, prompt)}</span>
      </label>
    </div>
  );
}
