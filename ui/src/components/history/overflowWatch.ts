// One size observer for every clamped text of the list. Its callbacks run once layout is done,
// so reading a box's heights there costs nothing; read at mount, each of a page's new cards
// would lay the whole, ever longer list out again.
const watched = new Map<Element, () => void>();
let observer: ResizeObserver | null = null;

// Calls `onResize` whenever `box` changes size, the first time once it is laid out; without a
// size observer (tests), once at once. Answers the function that stops watching.
export function watchSize(box: Element, onResize: () => void): () => void {
  if (typeof ResizeObserver === "undefined") {
    onResize();
    return () => {};
  }
  observer ??= new ResizeObserver((records) => {
    for (const record of records) watched.get(record.target)?.();
  });
  watched.set(box, onResize);
  observer.observe(box);
  return () => {
    watched.delete(box);
    observer?.unobserve(box);
  };
}
