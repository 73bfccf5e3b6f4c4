// The animated background of the sign-in screen. This module and the 3D libraries it
// pulls in form a script of their own, loaded once the sign-in card is on screen.
//
// The scene draws only while it can be seen: not while `covered` (a tab lies over the
// page) and not while the page is hidden (the window minimised or hidden).
import { useEffect, useRef } from "react";
import { SceneLoop } from "./sceneLoop";
import { createSignInScene, type MeasuredSpeed } from "./signInScene";

const REDUCED_MOTION = "(prefers-reduced-motion: reduce)";

export interface SignInBackgroundSceneProps {
  covered: boolean;
}

export default function SignInBackgroundScene({ covered }: SignInBackgroundSceneProps) {
  const host = useRef<HTMLDivElement>(null);
  const loop = useRef<SceneLoop | null>(null);
  const coveredNow = useRef(covered);

  useEffect(() => {
    let stop = () => {};

    // Draws the scene in a fresh canvas (a context given back on clean-up cannot be
    // reused). The light scene comes first; where its first frames show a renderer fast
    // enough, the full scene takes its place, and where they show it slow, the light scene
    // stands still.
    const show = (measured?: MeasuredSpeed) => {
      const canvas = document.createElement("canvas");
      canvas.className = "sign-in-scene-canvas";
      host.current!.appendChild(canvas);
      let drawing: ReturnType<typeof createSignInScene> = null;
      try {
        drawing = createSignInScene(canvas, {
          reducedMotion: window.matchMedia(REDUCED_MOTION).matches,
          measured,
        });
      } catch (error) {
        console.warn("[vexaro-desktop] sign-in background unavailable:", error);
      }
      if (!drawing) {
        canvas.remove();
        return;
      }
      const scene = drawing;
      const followVisibility = () => frames.hold("hidden", document.visibilityState === "hidden");
      // The frames at the scene's rate; a still scene draws again only when its size changes.
      const startFrames = () => {
        const fps = scene.profile.fps;
        const next = new SceneLoop(
          (seconds) => {
            scene.draw(seconds);
            if (measured === undefined && scene.measured === "fast") {
              stop();
              show("fast");
            } else if (scene.profile.fps !== fps) {
              // Found slow: the scene stops where it stands, drawn once more as a still frame.
              next.dispose();
              frames = startFrames();
              frames.start();
            }
          },
          { fps },
        );
        loop.current = next;
        next.hold("hidden", document.visibilityState === "hidden");
        next.hold("covered", coveredNow.current);
        return next;
      };
      let frames = startFrames();

      const resize = () => {
        scene.resize();
        frames.invalidate();
      };
      resize();
      const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(resize);
      observer?.observe(canvas);

      document.addEventListener("visibilitychange", followVisibility);
      frames.start();

      stop = () => {
        stop = () => {};
        loop.current = null;
        frames.dispose();
        document.removeEventListener("visibilitychange", followVisibility);
        observer?.disconnect();
        scene.dispose();
        canvas.remove();
      };
    };

    show();
    return () => stop();
  }, []);

  useEffect(() => {
    coveredNow.current = covered;
    loop.current?.hold("covered", covered);
  }, [covered]);

  return <div ref={host} className="sign-in-scene" aria-hidden="true" />;
}
