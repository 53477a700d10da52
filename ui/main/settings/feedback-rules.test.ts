import { describe, expect, it } from "vitest";
import { feedbackErrors, isValidFeedbackEmail } from "./feedback-rules.ts";

describe("feedback e-mail rule", () => {
  it.each([
    ["user.name+tag@mail.example.com", true],
    ["o'brien@example.co", true],
    ["user@localhost", false],
    ["user@example.c", false],
    ["user@example.c0m", false],
    [".user@example.com", false],
    ["us..er@example.com", false],
    ["user.@example.com", false],
    ["user@-example.com", false],
  ])("%s: %s", (address, valid) => {
    expect(isValidFeedbackEmail(address)).toBe(valid);
  });
});

describe("feedback form rules", () => {
  const ok = { feedbackType: "bug_report" as const, email: "", message: "Hello" };
  it.each([
    ["no kind", { ...ok, feedbackType: null }, { feedbackType: "settings.feedback.validation.typeRequired" }],
    ["only spaces", { ...ok, message: "   " }, { message: "settings.feedback.validation.messageRequired" }],
    ["5,000 characters and spaces", { ...ok, message: `  ${"a".repeat(5000)}  ` }, {}],
    ["5,001 characters", { ...ok, message: "a".repeat(5001) }, { message: "validation.invalidInput" }],
    ["an address with spaces", { ...ok, email: "  me@example.com " }, {}],
    ["a domain without a dot", { ...ok, email: "me@example" }, { email: "settings.feedback.validation.emailInvalid" }],
  ])("%s", (_name, values, errors) => {
    expect(feedbackErrors(values)).toEqual(errors);
  });
});
