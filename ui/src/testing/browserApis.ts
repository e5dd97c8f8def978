// Stand-ins for browser services jsdom lacks: IntersectionObserver and media playback.
import { vi } from "vitest";

type Watcher = { callback: IntersectionObserverCallback; observer: IntersectionObserver; targets: Set<Element> };

const watchers = new Set<Watcher>();
const visible = new Set<Element>();

function report(watcher: Watcher, target: Element) {
  const entry = { target, isIntersecting: visible.has(target), intersectionRatio: visible.has(target) ? 1 : 0 };
  watcher.callback([entry as unknown as IntersectionObserverEntry], watcher.observer);
}

class FakeIntersectionObserver {
  readonly root = null;
  readonly rootMargin = "0px";
  readonly thresholds = [0];
  private readonly watcher: Watcher;

  constructor(callback: IntersectionObserverCallback) {
    this.watcher = { callback, observer: this as unknown as IntersectionObserver, targets: new Set() };
    watchers.add(this.watcher);
  }

  // As in a browser, a new target is reported once, soon after it is observed.
  observe(target: Element) {
    this.watcher.targets.add(target);
    setTimeout(() => {
      if (watchers.has(this.watcher) && this.watcher.targets.has(target)) report(this.watcher, target);
    }, 0);
  }

  unobserve(target: Element) {
    this.watcher.targets.delete(target);
  }

  disconnect() {
    watchers.delete(this.watcher);
  }

  takeRecords() {
    return [];
  }
}

export function installIntersectionObserver(): void {
  watchers.clear();
  visible.clear();
  globalThis.IntersectionObserver = FakeIntersectionObserver as unknown as typeof IntersectionObserver;
}

/** Scrolls `target` into or out of view; observers watching it hear of the change. */
export function setInView(target: Element, inView: boolean): void {
  if (visible.has(target) === inView) return;
  if (inView) visible.add(target);
  else visible.delete(target);
  for (const watcher of [...watchers]) if (watcher.targets.has(target)) report(watcher, target);
}

/** How many observers watch `target` now. */
export function observerCount(target: Element): number {
  return [...watchers].filter((watcher) => watcher.targets.has(target)).length;
}

/**
 * Media elements that play and pause at once, firing "play" and "pause" as a browser does.
 * `refuse` makes every start fail as a browser's autoplay rule would.
 */
export function installMedia(options: { duration?: number; refuse?: unknown } = {}): void {
  const playing = new WeakSet<HTMLMediaElement>();
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (this: HTMLMediaElement) {
    if (options.refuse !== undefined) return Promise.reject(options.refuse);
    if (!playing.has(this)) {
      playing.add(this);
      this.dispatchEvent(new Event("play"));
    }
    return Promise.resolve();
  });
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(function (this: HTMLMediaElement) {
    if (!playing.delete(this)) return;
    this.dispatchEvent(new Event("pause"));
  });
  vi.spyOn(HTMLMediaElement.prototype, "paused", "get").mockImplementation(function (this: HTMLMediaElement) {
    return !playing.has(this);
  });
  if (options.duration !== undefined) {
    vi.spyOn(HTMLMediaElement.prototype, "duration", "get").mockReturnValue(options.duration);
  }
}
