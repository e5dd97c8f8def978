// The elements of a container that Tab may land on, in document order.
const candidates = [
  "a[href]",
  "button:not([disabled])",
  "textarea:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

function isShown(element: HTMLElement): boolean {
  for (let node: HTMLElement | null = element; node; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (style.display === "none") return false;
    if (node === element && style.visibility === "hidden") return false;
  }
  return true;
}

export function focusableIn(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(candidates)].filter(
    (element) =>
      !element.hasAttribute("disabled") &&
      element.closest('[aria-hidden="true"]') === null &&
      isShown(element),
  );
}
