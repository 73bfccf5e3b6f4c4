// The analytics client in its build that never loads a script of its own: everything it
// needs (session recording included) is in this chunk, and it only sends requests to the
// configured host.
import posthog from "posthog-js/full/no-external";

// Text of elements marked with this attribute never reaches a recording.
export const SECRET_SELECTOR = "[data-secret]";

export function startPosthog(key: string, apiHost: string) {
  posthog.init(key, {
    api_host: apiHost,
    person_profiles: "identified_only",
    // Nothing is captured before the opt-in that follows.
    opt_out_capturing_by_default: true,
    disable_external_dependency_loading: true,
    session_recording: {
      captureCanvas: { recordCanvas: true, canvasFps: 2 },
      maskAllInputs: true,
      maskTextSelector: SECRET_SELECTOR,
      blockSelector: SECRET_SELECTOR,
      // Request headers carry the bearer token.
      recordHeaders: false,
      recordBody: false,
    },
  });
  return posthog;
}
