import { useCallback } from "react";
import { openProductTab } from "../ipc/commands";

// Opens a product as the program's registry says (a tab, or the browser); resolves when
// the program has done so and rejects with its error text.
export function useOpenProductTab(): (productType: string) => Promise<void> {
  return useCallback(async (productType: string) => {
    await openProductTab(productType);
  }, []);
}
