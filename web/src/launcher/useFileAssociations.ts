// The offer on Home to become the default viewer of the 3D file types that another
// application opens. Once dismissed, the program is never asked again.
import { useCallback, useEffect, useRef, useState } from "react";
import { FILE_ASSOCIATIONS_DISMISSED_KEY } from "../desktop/constants";
import type { DefaultHandlerStatus } from "../desktop/types";
import { claimPreviewDefaultHandlers, getPreviewDefaultHandlerState } from "../ipc/commands";
import { errorText } from "../ipc/errors";

export const CLAIM_REFUSED =
  "The system did not change the default application. You can also set it in your file manager, under Open With.";

export interface FileAssociations {
  missing: DefaultHandlerStatus[];
  claiming: boolean;
  error: string | null;
  claim: () => void;
  dismiss: () => void;
}

const notOurs = (rows: DefaultHandlerStatus[]) => rows.filter((row) => !row.ours);

function wasDismissed(): boolean {
  try {
    return localStorage.getItem(FILE_ASSOCIATIONS_DISMISSED_KEY) === "true";
  } catch {
    return false;
  }
}

export function useFileAssociations(): FileAssociations {
  const [missing, setMissing] = useState<DefaultHandlerStatus[]>([]);
  const [claiming, setClaiming] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  const busy = useRef(false);

  useEffect(() => {
    live.current = true;
    let current = true;
    if (!wasDismissed()) {
      getPreviewDefaultHandlerState().then(
        (rows) => {
          if (current) setMissing(notOurs(rows));
        },
        () => {
          if (current) setMissing([]);
        },
      );
    }
    return () => {
      current = false;
      live.current = false;
    };
  }, []);

  const claim = useCallback(() => {
    if (busy.current) return;
    busy.current = true;
    setClaiming(true);
    setError(null);
    const contentTypes = missing.map((row) => row.contentType);
    claimPreviewDefaultHandlers(contentTypes)
      .then(
        (rows) => {
          if (!live.current) return;
          setMissing(notOurs(rows));
          // The system may take some types and keep others; only a claim that gained
          // none of them is a refusal.
          const gained = rows.some((row) => row.ours && contentTypes.includes(row.contentType));
          if (!gained) setError(CLAIM_REFUSED);
        },
        (failure) => {
          if (live.current) setError(errorText(failure));
        },
      )
      .finally(() => {
        busy.current = false;
        if (live.current) setClaiming(false);
      });
  }, [missing]);

  const dismiss = useCallback(() => {
    try {
      localStorage.setItem(FILE_ASSOCIATIONS_DISMISSED_KEY, "true");
    } catch {
      // Storage refused: the banner still goes for this launcher.
    }
    setMissing([]);
  }, []);

  return { missing, claiming, error, claim, dismiss };
}
