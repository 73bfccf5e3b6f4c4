import { useEffect, useRef } from "react";

// Runs `action` once each time `signedIn` becomes true. The flag lives in a ref, so a
// repeated run of the effect for the same sign-in (React's development double effects)
// does not run the action again.
export function useOncePerSignIn(signedIn: boolean, action: () => void): void {
  const ranForThisSignIn = useRef(false);
  useEffect(() => {
    if (!signedIn) {
      ranForThisSignIn.current = false;
      return;
    }
    if (ranForThisSignIn.current) return;
    ranForThisSignIn.current = true;
    action();
    // `action` is read when the sign-in happens; a new function alone is no new sign-in.
  }, [signedIn]);
}
