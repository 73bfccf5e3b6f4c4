// Runs `work` and discards anything it throws: an injected script never throws into the
// page and never reports to the program.
export function quietly(work: () => void): void {
  try {
    work();
  } catch {
    // Deliberately dropped.
  }
}
