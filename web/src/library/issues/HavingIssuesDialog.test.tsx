import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import HavingIssuesDialog from "./HavingIssuesDialog";
import type { IssueReport, IssueReportAnswer } from "./issueReport";

const USER = { id: "u1", name: "Ana", email: "ana@example.test" };

// The dialog with a report that the API has not answered yet.
async function sendingDialog() {
  let signal: AbortSignal | null = null;
  let answer: (value: IssueReportAnswer) => void = () => undefined;
  const post = vi.fn(
    (_report: IssueReport, s: AbortSignal) =>
      new Promise<IssueReportAnswer>((resolve, reject) => {
        signal = s;
        answer = resolve;
        s.addEventListener("abort", () => reject(new Error("canceled")));
      }),
  );
  const onClose = vi.fn();
  const notify = vi.fn();
  render(<HavingIssuesDialog open onClose={onClose} user={USER} notify={notify} post={post} />);
  fireEvent.change(await screen.findByRole("textbox"), { target: { value: "The scene stays black." } });
  fireEvent.click(screen.getByRole("button", { name: "Send report" }));
  await screen.findByRole("button", { name: "Sending..." });
  return { post, onClose, notify, signal: () => signal!, answer: (value: IssueReportAnswer) => answer(value) };
}

const CLOSE_WAYS: [string, () => void][] = [
  ["Escape", () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape", code: "Escape" })],
  ["the × button", () => fireEvent.click(screen.getByRole("button", { name: "Close" }))],
  ["Cancel", () => fireEvent.click(screen.getByRole("button", { name: "Cancel" }))],
];

// The first render loads the UI kit's dialog, slow on a busy machine.
describe("HavingIssuesDialog while sending", { timeout: 20_000 }, () => {
  it.each(CLOSE_WAYS)("closes on %s and abandons the report without a word", async (_way, closeIt) => {
    const sending = await sendingDialog();
    expect(screen.getByRole("button", { name: "Cancel" }).hasAttribute("disabled")).toBe(false);
    closeIt();
    expect(sending.onClose).toHaveBeenCalledTimes(1);
    expect(sending.signal().aborted).toBe(true);
    // An answer that comes anyway is not announced.
    await act(async () => sending.answer({ success: true }));
    expect(sending.notify).not.toHaveBeenCalled();
    expect(sending.onClose).toHaveBeenCalledTimes(1);
  });

  it("shows the failure of a request that ended and stays open for another try", async () => {
    const sending = await sendingDialog();
    sending.post.mockImplementation(async () => ({ success: true }));
    await act(async () => sending.answer({ success: false }));
    expect(sending.notify).toHaveBeenCalledWith("error", "Could not send report", "Please try again, or email support@vexaro.com.");
    fireEvent.click(await screen.findByRole("button", { name: "Send report" }));
    await waitFor(() => expect(sending.onClose).toHaveBeenCalledTimes(1));
    expect(sending.notify).toHaveBeenLastCalledWith("success", "Report sent", "Thank you, our team will look into it.");
  });
});
