// What the page shows below the strip while nobody is signed in: the one action that
// starts sign-in in the browser, its waiting state and its error, over an animated
// background. The background's script is fetched only once the card is on screen and
// no tab covers it.
import { ArrowUpRight } from "lucide-react";
import { Button } from "primereact/button";
import { ProgressSpinner } from "primereact/progressspinner";
import { Component, lazy, type ReactNode, Suspense, useEffect, useState } from "react";
import "./signIn.css";

const SignInBackgroundScene = lazy(() => import("./SignInBackgroundScene"));

// The scene needs WebGL 2; without the API at all its script is not even fetched.
const canDrawScene = () => typeof WebGL2RenderingContext !== "undefined";

// False until the frame after the first render has been painted.
function usePainted(): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    // A frame callback runs just before its frame is painted; a task it posts, after.
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setPainted(true), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);
  return painted;
}

// Keeps the card on screen when the scene's script cannot be loaded.
class WithoutSceneOnError extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    console.warn("[vexaro-desktop] sign-in background unavailable:", error);
  }

  render() {
    return this.state.failed ? null : this.props.children;
  }
}

export interface SignInScreenProps {
  pending: boolean;
  error: string | null;
  environment: string;
  onSignIn: () => void;
  // A tab lies over the page: the background need not move.
  covered?: boolean;
}

// True from the first render in which the screen was not covered: a screen that starts
// under a tab (the program launched to preview a file) leaves the scene's script, its
// shaders and first frames until someone sees the screen.
function useSeen(covered: boolean): boolean {
  const [seen, setSeen] = useState(!covered);
  useEffect(() => {
    if (!covered) setSeen(true);
  }, [covered]);
  return seen || !covered;
}

export function SignInScreen({ pending, error, environment, onSignIn, covered = false }: SignInScreenProps) {
  const painted = usePainted();
  const seen = useSeen(covered);
  return (
    <div className="sign-in-screen">
      {painted && seen && canDrawScene() && (
        <WithoutSceneOnError>
          <Suspense fallback={null}>
            <SignInBackgroundScene covered={covered} />
          </Suspense>
        </WithoutSceneOnError>
      )}
      <div className="sign-in-card">
        {pending ? (
          <div className="sign-in-waiting" aria-live="polite">
            <ProgressSpinner style={{ width: 36, height: 36 }} strokeWidth="4" />
            <p className="sign-in-lead">Waiting for sign in…</p>
            <p className="sign-in-note">Finish signing in there, then come back. This window updates itself.</p>
          </div>
        ) : (
          <>
            <h1>Sign in to Vexaro</h1>
            <p className="sign-in-lead">Open your browser to sign in and unlock the desktop launcher.</p>
            <p className="sign-in-note">
              This opens your browser, so your password manager, two-factor codes, and any existing session all work
              as they normally do.
            </p>
            <Button type="button" className="sign-in-button" size="large" onClick={onSignIn}>
              <span className="p-button-label">Continue in browser</span>
              <ArrowUpRight size={16} aria-hidden="true" />
            </Button>
            {error && (
              <p className="sign-in-error" role="alert">
                {error}
              </p>
            )}
            {environment !== "production" && <p className="sign-in-environment">{environment}</p>}
          </>
        )}
      </div>
    </div>
  );
}
