// The issue report the "Having issues?" dialog sends.
import type { AccountUser } from "../editorStore";

export const MESSAGE_LIMIT = 2000;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export interface IssueReport {
  message: string;
  email?: string;
  name?: string;
  userId?: string;
  workspaceId?: string;
  pageUrl?: string;
  posthogDistinctId?: string;
  posthogSessionId?: string;
  posthogReplayUrl?: string;
  userAgent?: string;
  screenSize?: string;
}

export interface IssueReportAnswer {
  success?: boolean;
  message?: string;
}

export interface ReportContext {
  user: AccountUser | null;
  analytics: { distinctId: string; sessionId: string | null } | null;
  analyticsHostUrl: string;
  pageUrl: string;
  userAgent: string;
  screen: { width: number; height: number };
}

export const isValidMessage = (message: string) => message.length >= 1 && message.length <= MESSAGE_LIMIT;
export const isValidEmail = (email: string) => email === "" || EMAIL.test(email);

const text = (value: unknown): string | undefined =>
  typeof value === "string" && value !== "" ? value : typeof value === "number" ? String(value) : undefined;

// Fields without a value are left out; the keys keep this order.
export function buildIssueReport(message: string, email: string, context: ReportContext): IssueReport {
  const { user, analytics } = context;
  const report: IssueReport = {
    message,
    email: text(email),
    name: text(user?.name),
    userId: text(user?.id),
    workspaceId: text(user?.activeWorkspaceId),
    pageUrl: text(context.pageUrl),
    posthogDistinctId: text(analytics?.distinctId),
    posthogSessionId: text(analytics?.sessionId),
    posthogReplayUrl: analytics?.sessionId ? `${context.analyticsHostUrl}/replay/${analytics.sessionId}` : undefined,
    userAgent: text(context.userAgent),
    screenSize: `${context.screen.width}x${context.screen.height}`,
  };
  for (const key of Object.keys(report) as (keyof IssueReport)[]) if (report[key] === undefined) delete report[key];
  return report;
}
