import { describe, expect, it } from "vitest";
import { buildIssueReport, isValidEmail, isValidMessage } from "./issueReport";

const context = {
  user: { id: "u1", name: "Ana Silva", email: "ana@example.test", activeWorkspaceId: "w9" },
  analytics: null,
  analyticsHostUrl: "https://analytics.example.test",
  pageUrl: "vexaro://localhost/index.html",
  userAgent: "UA",
  screen: { width: 1920, height: 1080 },
};

describe("buildIssueReport", () => {
  it("keeps the key order and leaves out fields without a value", () => {
    const report = buildIssueReport("It broke", "", context);
    expect(Object.keys(report)).toEqual(["message", "name", "userId", "workspaceId", "pageUrl", "userAgent", "screenSize"]);
    expect(report).toMatchObject({ workspaceId: "w9", screenSize: "1920x1080" });
  });

  it("carries the analytics ids and the replay address while analytics runs", () => {
    const report = buildIssueReport("x", "a@b.co", {
      ...context,
      user: null,
      analytics: { distinctId: "d1", sessionId: "s1" },
    });
    expect(report).toEqual({
      message: "x",
      email: "a@b.co",
      pageUrl: context.pageUrl,
      posthogDistinctId: "d1",
      posthogSessionId: "s1",
      posthogReplayUrl: "https://analytics.example.test/replay/s1",
      userAgent: "UA",
      screenSize: "1920x1080",
    });
  });
});

describe("validation", () => {
  it.each([
    ["", false],
    ["a", true],
    ["x".repeat(2000), true],
    ["x".repeat(2001), false],
  ])("message of %#", (message, ok) => expect(isValidMessage(message)).toBe(ok));

  it.each([
    ["", true],
    ["ana@example.test", true],
    ["ana@example", false],
    ["ana example@x.io", false],
    ["@x.io", false],
  ])("email %j", (email, ok) => expect(isValidEmail(email)).toBe(ok));
});
