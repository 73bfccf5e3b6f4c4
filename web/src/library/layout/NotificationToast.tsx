// Shows the store's announcement (it clears itself after a few seconds).
import { X } from "lucide-react";
import { useEditorStore } from "../editorStore";

export function NotificationToast() {
  const notification = useEditorStore((store) => store.notification);
  const clear = useEditorStore((store) => store.clearNotification);
  if (!notification) return null;
  return (
    <div className={`notification-toast ${notification.type}`} role="status" aria-live="polite">
      <div>
        <strong>{notification.title}</strong>
        <p>{notification.message}</p>
      </div>
      <button type="button" aria-label="Dismiss" onClick={clear}>
        <X size={14} />
      </button>
    </div>
  );
}
