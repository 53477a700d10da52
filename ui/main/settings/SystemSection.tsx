import { AppearanceRow } from "./AppearanceRow.tsx";
import { CompletionSoundRow } from "./CompletionSoundRow.tsx";
import { LanguageRow } from "./LanguageRow.tsx";
import { LaunchAtLoginRow } from "./LaunchAtLoginRow.tsx";
import { LoadingColorRow } from "./LoadingColorRow.tsx";
import { UpdatesSection } from "./UpdatesSection.tsx";

export function SystemSection() {
  return (
    <div className="flex flex-col gap-6">
      <AppearanceRow />
      <LanguageRow />
      <LoadingColorRow />
      <LaunchAtLoginRow />
      <CompletionSoundRow />
      <div className="border-t pt-6">
        <UpdatesSection />
      </div>
    </div>
  );
}
