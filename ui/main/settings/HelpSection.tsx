import { Bug, HelpCircle, Lightbulb, Mail, type LucideIcon } from "lucide-react";
import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../shared/ipc.ts";
import { openUrl } from "../../shared/opener.ts";
import { platform } from "../../shared/os.ts";
import { getVersion } from "../../shared/settings/app-info.ts";
import { toast } from "../../shared/toast.ts";
import { Button } from "../../shared/ui/Button.tsx";
import { Spinner } from "../../shared/ui/Spinner.tsx";
import { SUPPORT_ADDRESS, feedbackErrors, type FeedbackErrors, type FeedbackType, type FeedbackValues } from "./feedback-rules.ts";
import { SettingsSection } from "./SettingsSection.tsx";

const KINDS: { value: FeedbackType; icon: LucideIcon; label: string }[] = [
  { value: "bug_report", icon: Bug, label: "settings.feedback.type.bugReport" },
  { value: "feature_request", icon: Lightbulb, label: "settings.feedback.type.featureRequest" },
  { value: "general_question", icon: HelpCircle, label: "settings.feedback.type.generalQuestion" },
];

const START: FeedbackValues = { feedbackType: null, email: "", message: "" };

function FieldError({ id, text }: { id: string; text?: string }) {
  const { t } = useTranslation();
  if (!text) return null;
  return (
    <p id={id} className="text-sm text-destructive">
      {t(text)}
    </p>
  );
}

export function FeedbackForm() {
  const { t } = useTranslation();
  const [values, setValues] = useState<FeedbackValues>(START);
  const [errors, setErrors] = useState<FeedbackErrors>({});
  const [submitted, setSubmitted] = useState(false);
  const [isSubmitting, setIsSubmitting] = useState(false);

  const change = (next: Partial<FeedbackValues>, checkNow = false) => {
    const updated = { ...values, ...next };
    setValues(updated);
    if (submitted || checkNow) {
      const all = feedbackErrors(updated);
      setErrors(submitted ? all : { ...errors, feedbackType: all.feedbackType });
    }
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setSubmitted(true);
    const found = feedbackErrors(values);
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    setIsSubmitting(true);
    try {
      const appVersion = await getVersion();
      const email = values.email.trim();
      await invoke<null>("submit_feedback", {
        payload: {
          feedback_type: values.feedbackType,
          email: email === "" ? null : email,
          message: values.message.trim(),
          app_version: appVersion,
          platform: platform(),
        },
      });
      toast.success(t("settings.feedback.success.title"), { description: t("settings.feedback.success.description") });
      setValues(START);
      setErrors({});
      setSubmitted(false);
    } catch {
      toast.error(t("settings.feedback.error.title"), { description: t("settings.feedback.error.description") });
    } finally {
      setIsSubmitting(false);
    }
  };

  return (
    <form className="flex flex-col gap-5" onSubmit={(event) => void submit(event)}>
      <div className="flex flex-col gap-2">
        <span className="text-sm font-medium">{t("settings.feedback.type.title")}</span>
        <div className="flex flex-wrap gap-2" role="group" aria-label={t("settings.feedback.type.title")}>
          {KINDS.map(({ value, icon: Icon, label }) => (
            <Button
              key={value}
              type="button"
              size="sm"
              variant={values.feedbackType === value ? "secondary" : "outline"}
              aria-pressed={values.feedbackType === value}
              onClick={() => change({ feedbackType: value }, true)}
            >
              <Icon className="size-4" aria-hidden />
              {t(label)}
            </Button>
          ))}
        </div>
        <FieldError id="feedback-type-error" text={errors.feedbackType} />
      </div>
      <div className="flex flex-col gap-1.5">
        <label htmlFor="feedback-email" className="text-sm font-medium">
          {t("settings.feedback.email.label")}
        </label>
        <input
          id="feedback-email"
          type="email"
          value={values.email}
          placeholder={t("settings.feedback.email.placeholder")}
          onChange={(event) => change({ email: event.target.value })}
          className="h-9 rounded-md border bg-background px-3 text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring/40"
        />
        <p className="text-sm text-muted-foreground">{t("settings.feedback.email.description")}</p>
        <FieldError id="feedback-email-error" text={errors.email} />
      </div>
      <div className="flex flex-col gap-1.5">
        <label htmlFor="feedback-message" className="text-sm font-medium">
          {t("settings.feedback.message.label")}
        </label>
        <textarea
          id="feedback-message"
          value={values.message}
          placeholder={t("settings.feedback.message.placeholder")}
          onChange={(event) => change({ message: event.target.value })}
          className="min-h-[100px] rounded-md border bg-background px-3 py-2 text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring/40"
        />
        <FieldError id="feedback-message-error" text={errors.message} />
      </div>
      <div>
        <Button type="submit" size="sm" disabled={isSubmitting}>
          {isSubmitting && <Spinner aria-hidden />}
          {t(isSubmitting ? "settings.feedback.submitting" : "settings.feedback.submit")}
        </Button>
      </div>
    </form>
  );
}

export function HelpSection() {
  const { t } = useTranslation();
  return (
    <SettingsSection id="help-support" title={t("settings.help.title")} description={t("settings.help.description")}>
      <div className="flex flex-col gap-6">
        <FeedbackForm />
        <div className="flex flex-col gap-2 border-t pt-6">
          <h3 className="text-sm font-medium">{t("settings.help.email.title")}</h3>
          <p className="text-sm text-muted-foreground">{t("settings.help.email.description")}</p>
          <div>
            <Button variant="outline" size="sm" onClick={() => void openUrl(`mailto:${SUPPORT_ADDRESS}`).catch(() => undefined)}>
              <Mail className="size-4" aria-hidden />
              {SUPPORT_ADDRESS}
            </Button>
          </div>
        </div>
      </div>
    </SettingsSection>
  );
}
