// What the page shows below the strip while nobody is signed in: the one action that
// starts sign-in in the browser, its waiting state and its error.
import { ArrowUpRight } from "lucide-react";
import { ProgressSpinner } from "primereact/progressspinner";

export interface SignInScreenProps {
  pending: boolean;
  error: string | null;
  environment: string;
  onSignIn: () => void;
}

export function SignInScreen({ pending, error, onSignIn }: SignInScreenProps) {
  return (
    <div className="sign-in-screen">
      <div className="sign-in-card">
        {pending ? (
          <>
            <ProgressSpinner style={{ width: 36, height: 36 }} />
            <p>Waiting for sign in…</p>
          </>
        ) : (
          <>
            <h1>Sign in to Vexaro</h1>
            <button type="button" className="sign-in-button" onClick={onSignIn}>
              Continue in browser
              <ArrowUpRight size={16} aria-hidden="true" />
            </button>
            {error && (
              <p className="sign-in-error" role="alert">
                {error}
              </p>
            )}
          </>
        )}
      </div>
    </div>
  );
}
