import { Library, Plus } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { Prompt } from "../../shared/db/prompts-repository.ts";
import { usePrompts } from "../../shared/hooks/usePrompts.ts";
import { isolated } from "../../shared/text.ts";
import { toast } from "../../shared/toast.ts";
import { Button } from "../../shared/ui/Button.tsx";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../../shared/ui/Dialog.tsx";
import { PageTitle } from "../PageTitle.tsx";
import { movedIds } from "./move-prompt.ts";
import { PromptForm } from "./PromptForm.tsx";
import { PromptLibraryDialog } from "./PromptLibraryDialog.tsx";
import { PromptListItem } from "./PromptListItem.tsx";

// The user's prompts in their stored order: open one to edit it, add one, move
// one up or down, delete one, or add some from the built-in library.
export function PromptsPage() {
  const { t } = useTranslation();
  const { prompts, deletePrompt, reorderPrompts } = usePrompts();
  const [formOpen, setFormOpen] = useState(false);
  const [editing, setEditing] = useState<Prompt | undefined>(undefined);

  const openForm = (prompt?: Prompt) => {
    setEditing(prompt);
    setFormOpen(true);
  };
  const changeFormOpen = (open: boolean) => {
    setFormOpen(open);
    if (!open) setEditing(undefined);
  };

  const move = (index: number, delta: number) => {
    const ids = movedIds(
      prompts.map((prompt) => prompt.id),
      index,
      delta,
    );
    if (ids) reorderPrompts.mutate(ids);
  };

  // The row leaves the list at once; the toast waits for the database, as a
  // refused delete puts the row back.
  const remove = (prompt: Prompt) => {
    deletePrompt.mutateAsync(prompt.id).then(
      () => toast.success(t("prompts.deleted", { name: isolated(prompt.name) })),
      () => toast.error(t("common.error"), { description: isolated(prompt.name) }),
    );
  };

  return (
    <div className="flex flex-col gap-6">
      {/* In a narrow window the buttons wrap under the title rather than run off the column. */}
      <div className="flex flex-wrap items-center justify-between gap-x-4 gap-y-3">
        <PageTitle>{t("prompts.title")}</PageTitle>
        <div className="flex flex-wrap items-center gap-2">
          <PromptLibraryDialog />
          <Button variant="outline" onClick={() => openForm()}>
            <Plus aria-hidden />
            {t("prompts.addPrompt")}
          </Button>
        </div>
      </div>

      {prompts.length > 0 ? (
        <div className="flex flex-col gap-2">
          {prompts.map((prompt, index) => (
            <PromptListItem
              key={prompt.id}
              prompt={prompt}
              onClick={openForm}
              onDelete={remove}
              onMoveUp={() => move(index, -1)}
              onMoveDown={() => move(index, 1)}
              disableMoveUp={index === 0 || reorderPrompts.isPending}
              disableMoveDown={index === prompts.length - 1 || reorderPrompts.isPending}
            />
          ))}
        </div>
      ) : (
        <div className="flex flex-col items-center gap-4 rounded-lg border border-dashed px-6 py-12 text-center">
          <div className="flex flex-col gap-1">
            <h2 className="text-base font-semibold">{t("prompts.emptyState.title")}</h2>
            <p className="text-sm text-muted-foreground">{t("prompts.emptyState.description")}</p>
          </div>
          <div className="flex flex-wrap justify-center gap-2">
            <PromptLibraryDialog
              trigger={
                <Button variant="outline">
                  <Library aria-hidden />
                  {t("prompts.emptyState.browseLibrary")}
                </Button>
              }
            />
            <Button variant="outline" onClick={() => openForm()}>
              <Plus aria-hidden />
              {t("prompts.emptyState.createAction")}
            </Button>
          </div>
        </div>
      )}

      <Dialog open={formOpen} onOpenChange={changeFormOpen}>
        {formOpen && (
          <DialogContent className="flex max-h-[calc(100vh-2rem)] max-w-2xl flex-col" closeLabel={t("common.close")}>
            <DialogHeader>
              <DialogTitle>{editing ? t("prompts.editPrompt") : t("prompts.createPrompt")}</DialogTitle>
              <DialogDescription>{editing ? t("prompts.editDescription") : t("prompts.createDescription")}</DialogDescription>
            </DialogHeader>
            {/* The header and its close button stay; the form scrolls under them. */}
            <div className="relative -mx-6 min-h-0 overflow-y-auto px-6 pb-1">
              <PromptForm prompt={editing} onCreate={() => changeFormOpen(false)} />
            </div>
          </DialogContent>
        )}
      </Dialog>
    </div>
  );
}
