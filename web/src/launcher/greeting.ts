// The launcher's title for the signed-in user.
export function greetingTitle(name: string | null | undefined): string {
  const first = (name ?? "").trim().split(/\s+/)[0];
  return first ? `Welcome back, ${first}` : "Welcome to Vexaro";
}

export const GREETING_SUBTITLE = "Your creative workspace is ready. Pick a product to dive in.";
