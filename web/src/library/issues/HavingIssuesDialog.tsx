// "Having issues?": a short description of the problem, sent to the platform with what
// helps to see it (page, device, session recording).
import { Button } from "primereact/button";
import { Dialog } from "primereact/dialog";
import { InputText } from "primereact/inputtext";
import { InputTextarea } from "primereact/inputtextarea";
import { useEffect, useRef, useState } from "react";
import { SUPPORT_EMAIL } from "../../settings";
import type { AccountUser, NotificationType } from "../editorStore";
import { BELOW_TAB_STRIP_MASK } from "../layout/dialogMask";
import { analyticsHostUrl, analyticsIds } from "../analytics/analytics";
import {
  buildIssueReport,
  isValidEmail,
  isValidMessage,
  type IssueReport,
  type IssueReportAnswer,
  MESSAGE_LIMIT,
} from "./issueReport";

export interface HavingIssuesDialogProps {
  open: boolean;
  onClose: () => void;
  user: AccountUser | null;
  notify: (type: NotificationType, title: string, message: string) => void;
  // `signal` aborts when the person closes the dialog: the report is then abandoned.
  post: (report: IssueReport, signal: AbortSignal) => Promise<IssueReportAnswer>;
}

export default function HavingIssuesDialog({ open, onClose, user, notify, post }: HavingIssuesDialogProps) {
  const [message, setMessage] = useState("");
  const [emailField, setEmailField] = useState("");
  const [messageError, setMessageError] = useState(false);
  const [emailError, setEmailError] = useState(false);
  const [sending, setSending] = useState(false);
  // The report on its way, if any.
  const inFlight = useRef<AbortController | null>(null);
  const userEmail = typeof user?.email === "string" && user.email ? user.email : null;

  // The dialog closes whenever the person asks, sending or not; a report on its way is
  // abandoned and nothing is announced for it.
  const abandon = () => {
    inFlight.current?.abort();
    inFlight.current = null;
    setSending(false);
  };
  const close = () => {
    abandon();
    onClose();
  };
  useEffect(() => () => inFlight.current?.abort(), []);

  const send = async () => {
    const trimmed = message.trim();
    const email = userEmail ?? emailField.trim();
    const messageOk = isValidMessage(trimmed);
    const emailOk = isValidEmail(email);
    setMessageError(!messageOk);
    setEmailError(!emailOk);
    if (!messageOk || !emailOk) return;
    const report = buildIssueReport(trimmed, email, {
      user,
      analytics: analyticsIds(),
      analyticsHostUrl: analyticsHostUrl(),
      pageUrl: window.location.href,
      userAgent: navigator.userAgent,
      screen: { width: window.screen.width, height: window.screen.height },
    });
    const request = new AbortController();
    inFlight.current = request;
    setSending(true);
    try {
      const answer = await post(report, request.signal);
      if (request.signal.aborted) return;
      if (answer?.success === true) {
        notify("success", "Report sent", answer.message || "Thank you, our team will look into it.");
        onClose();
      } else {
        notify("error", "Could not send report", answer?.message || `Please try again, or email ${SUPPORT_EMAIL}.`);
      }
    } catch {
      if (request.signal.aborted) return;
      notify("error", "Could not send report", `Please try again later, or email ${SUPPORT_EMAIL}.`);
    } finally {
      if (inFlight.current === request) {
        inFlight.current = null;
        setSending(false);
      }
    }
  };

  return (
    <Dialog
      header="Having issues?"
      visible={open}
      onHide={close}
      maskStyle={BELOW_TAB_STRIP_MASK}
      style={{ width: "min(520px, calc(100vw - 24px))" }}
      draggable={false}
      resizable={false}
      className="having-issues-dialog"
      footer={
        <div className="dialog-actions">
          <Button label="Cancel" outlined onClick={close} />
          <Button label={sending ? "Sending..." : "Send report"} disabled={sending} onClick={() => void send()} />
        </div>
      }
    >
      <p className="dialog-lead">
        Tell us what went wrong. We automatically attach your current page, device details and session recording so we
        can see the problem without asking you to reproduce it.
      </p>
      <label className="field">
        <span>What happened?</span>
        <InputTextarea
          value={message}
          rows={6}
          maxLength={MESSAGE_LIMIT}
          placeholder="Example: the scene stays on the loading spinner after I publish."
          invalid={messageError}
          aria-invalid={messageError}
          onChange={(event) => setMessage(event.target.value)}
        />
        {messageError && <small className="field-error">Please describe the issue (2000 characters max).</small>}
      </label>
      {userEmail ? (
        <p className="dialog-note">We will reply to {userEmail}.</p>
      ) : (
        <label className="field">
          <span>Your email (optional, so we can reply)</span>
          <InputText
            type="email"
            value={emailField}
            placeholder="you@example.com"
            invalid={emailError}
            aria-invalid={emailError}
            onChange={(event) => setEmailField(event.target.value)}
          />
          {emailError && <small className="field-error">Please enter a valid email address.</small>}
        </label>
      )}
    </Dialog>
  );
}
