// The animated background of the sign-in screen. This module and the 3D libraries it
// pulls in form a script of their own, loaded the first time the screen is shown.
import { useEffect, useRef } from "react";
import { startSignInScene } from "./signInScene";

export default function SignInBackgroundScene() {
  const host = useRef<HTMLDivElement>(null);

  useEffect(() => {
    // A fresh canvas for every run: a context given back on clean-up cannot be reused.
    const canvas = document.createElement("canvas");
    canvas.className = "sign-in-scene-canvas";
    host.current!.appendChild(canvas);
    let running: ReturnType<typeof startSignInScene> = null;
    try {
      running = startSignInScene(canvas);
    } catch (error) {
      console.warn("[vexaro-desktop] sign-in background unavailable:", error);
    }
    if (!running) {
      canvas.remove();
      return;
    }
    return () => {
      running.dispose();
      canvas.remove();
    };
  }, []);

  return <div ref={host} className="sign-in-scene" aria-hidden="true" />;
}
