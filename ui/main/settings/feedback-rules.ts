// The feedback form's rules; the message limit counts UTF-16 code units.
export type FeedbackType = "bug_report" | "feature_request" | "general_question";

export const FEEDBACK_MESSAGE_LIMIT = 5000;
// The maker's support mailbox (a setting of the build).
export const SUPPORT_ADDRESS = "support@morvantix.com";

const EMAIL_RULE = /^(?!\.)(?!.*\.\.)[A-Za-z0-9_'+\-.]*[A-Za-z0-9_+-]@([A-Za-z0-9][A-Za-z0-9-]*\.)+[A-Za-z]{2,}$/;

export function isValidFeedbackEmail(address: string): boolean {
  return EMAIL_RULE.test(address);
}

export interface FeedbackValues {
  feedbackType: FeedbackType | null;
  email: string;
  message: string;
}

export interface FeedbackErrors {
  feedbackType?: string;
  email?: string;
  message?: string;
}

// Message keys of the locale resources.
export function feedbackErrors(values: FeedbackValues): FeedbackErrors {
  const errors: FeedbackErrors = {};
  if (!values.feedbackType) errors.feedbackType = "settings.feedback.validation.typeRequired";
  const email = values.email.trim();
  if (email !== "" && !isValidFeedbackEmail(email)) errors.email = "settings.feedback.validation.emailInvalid";
  const message = values.message.trim();
  if (message.length === 0) errors.message = "settings.feedback.validation.messageRequired";
  else if (message.length > FEEDBACK_MESSAGE_LIMIT) errors.message = "validation.invalidInput";
  return errors;
}
