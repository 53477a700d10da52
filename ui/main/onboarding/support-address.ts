// The maker's support mailbox, shown and linked on the support screen.
import { invoke } from "../../shared/ipc.ts";
import { openUrl } from "../../shared/opener.ts";
import { toast } from "../../shared/toast.ts";

export const SUPPORT_EMAIL = "support@morvantix.com";

// Opens a new mail to the mailbox in the user's mail program. Where none
// opens (none set up, or the opener refused), the address goes to the
// clipboard and a toast says so, so that the button never does nothing;
// if even the clipboard fails, the toast still shows the address to copy by hand.
export async function writeToSupport(texts: { copied: string; failed: string }): Promise<void> {
  try {
    await openUrl(`mailto:${SUPPORT_EMAIL}`);
    return;
  } catch (error) {
    console.warn("Failed to open the mail program:", error);
  }
  try {
    await invoke<null>("plugin:clipboard-manager|write_text", { text: SUPPORT_EMAIL });
    toast.success(texts.copied, { description: SUPPORT_EMAIL });
  } catch (error) {
    console.error("Failed to copy the support address:", error);
    toast.error(texts.failed, { description: SUPPORT_EMAIL });
  }
}
