// The maker's support mailbox, shown and linked on the support screen.
export const SUPPORT_EMAIL = "support@morvantix.com";
