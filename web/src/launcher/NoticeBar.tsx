// The slim bar both notices on Home share: icon, sentence, action and dismiss.
import { X } from "lucide-react";
import type { ReactNode } from "react";

interface NoticeBarProps {
  className: string;
  icon: ReactNode;
  children: ReactNode;
  detail?: ReactNode;
  action?: ReactNode;
  onDismiss?: () => void; // no dismiss button when absent
}

export function NoticeBar({ className, icon, children, detail, action, onDismiss }: NoticeBarProps) {
  return (
    <div className={`notice-bar ${className}`} role="status">
      <span className="notice-bar-icon">{icon}</span>
      <div className="notice-bar-text">
        <p className="notice-bar-sentence">{children}</p>
        {detail && <p className="notice-bar-detail">{detail}</p>}
      </div>
      {action}
      {onDismiss && (
        <button type="button" className="notice-bar-dismiss" aria-label="Dismiss" onClick={onDismiss}>
          <X size={14} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}
