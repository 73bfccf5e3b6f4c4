// Document start, every frame: a plain click on a link that targets a new window goes
// through window.open, which the program turns into a new tab or the system browser.
import { quietly } from "./lib/quietly";

function blankTargetHref(event: MouseEvent): string | null {
  if (event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return null;
  const target = event.target as Partial<Element> | null;
  if (!target || typeof target.closest !== "function") return null;
  const anchor = target.closest('a[target="_blank"]') as HTMLAnchorElement | null;
  if (!anchor) return null;
  // The resolved address, so relative links work.
  const href: unknown = anchor.href;
  if (typeof href !== "string" || !/^https?:/i.test(href)) return null;
  return href;
}

quietly(() => {
  window.addEventListener(
    "click",
    (event) => {
      quietly(() => {
        const href = blankTargetHref(event);
        if (href === null) return;
        event.preventDefault();
        window.open(href, "_blank");
      });
    },
    true,
  );
});
