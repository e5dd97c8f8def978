// The Live Logs view's lines, drawn straight into the page. Under a flood, each draw adds and
// drops hundreds of lines that never change once made: diffing a thousand children for that
// would cost more than making the new ones. Lines stand in chunks, by their running numbers.
// A chunk's lines are made only once it comes near the visible part of the view (the newest
// chunks always): following the end, most lines scroll past unseen and are never made. Until
// then a chunk keeps the height of its lines on one row each.
import { levelLook, levelTag, type LogLine } from "./liveLogs";

const CHUNK_LINES = 25;
// The view's line height (its `line-height`), in the view's em.
const LINE_EM = 1.6;
// The newest chunks made at once, so the end of the view is never drawn empty: two hold at
// least 26 lines, more than the view shows.
const EAGER_CHUNKS = 2;
// How far beyond the visible part a chunk is made, in view heights.
const NEAR = "50% 0px";

type Chunk = { key: number; element: HTMLElement; lines: LogLine[]; made: number | null };

const chunkOf = (line: LogLine) => Math.floor(line.id / CHUNK_LINES);

function part(row: HTMLElement, className: string, text: string) {
  const span = document.createElement("span");
  span.className = className;
  span.textContent = text;
  row.appendChild(span);
}

function lineElement(line: LogLine): HTMLElement {
  const row = document.createElement("div");
  row.className = `live-logs__line live-logs__line--${levelLook(line.level)}`;
  row.setAttribute("data-log-line", "");
  part(row, "live-logs__time", line.time);
  part(row, "live-logs__tag", levelTag(line.level));
  part(row, "live-logs__message", line.message);
  return row;
}

export class LogView {
  private chunks: Chunk[] = [];
  private shown: readonly LogLine[] = [];
  private readonly byElement = new Map<Element, Chunk>();
  private readonly near: IntersectionObserver | null;

  // `root` holds the lines; `scroller` is the scrolling view around it.
  constructor(
    private readonly root: HTMLElement,
    scroller: HTMLElement | null,
  ) {
    this.near =
      typeof IntersectionObserver === "undefined"
        ? null
        : new IntersectionObserver((records) => this.onNear(records), { root: scroller, rootMargin: NEAR });
  }

  // Shows `lines`, which keep the lines shown now that are still wanted, oldest first, and add
  // newer ones after them (the running numbers only grow).
  draw(lines: readonly LogLine[]): void {
    const first = lines[0]?.id ?? Number.POSITIVE_INFINITY;
    let dropped = 0;
    while (dropped < this.shown.length && this.shown[dropped].id < first) dropped += 1;
    this.drop(dropped);
    this.append(lines.slice(this.shown.length - dropped));
    this.shown = lines;
    for (const chunk of this.chunks.slice(-EAGER_CHUNKS)) this.make(chunk);
  }

  clear(): void {
    for (const chunk of this.chunks) this.remove(chunk);
    this.chunks = [];
    this.shown = [];
  }

  stop(): void {
    this.near?.disconnect();
  }

  private onNear(records: IntersectionObserverEntry[]): void {
    for (const record of records) {
      const chunk = this.byElement.get(record.target);
      if (record.isIntersecting && chunk) this.make(chunk);
    }
  }

  private make(chunk: Chunk): void {
    if (chunk.made === chunk.lines.length) return;
    const fragment = document.createDocumentFragment();
    for (const line of chunk.lines.slice(chunk.made ?? 0)) fragment.appendChild(lineElement(line));
    chunk.element.appendChild(fragment);
    if (chunk.made === null) {
      chunk.element.style.blockSize = "";
      this.near?.unobserve(chunk.element);
    }
    chunk.made = chunk.lines.length;
  }

  private sizeUnmade(chunk: Chunk): void {
    if (chunk.made === null) chunk.element.style.blockSize = `${chunk.lines.length * LINE_EM}em`;
  }

  private remove(chunk: Chunk): void {
    this.near?.unobserve(chunk.element);
    this.byElement.delete(chunk.element);
    chunk.element.remove();
  }

  private drop(count: number): void {
    while (count > 0 && this.chunks.length > 0) {
      const chunk = this.chunks[0];
      if (chunk.lines.length <= count) {
        this.remove(chunk);
        this.chunks.shift();
        count -= chunk.lines.length;
        continue;
      }
      chunk.lines.splice(0, count);
      if (chunk.made === null) {
        this.sizeUnmade(chunk);
      } else {
        for (let i = 0; i < count; i += 1) chunk.element.firstElementChild?.remove();
        chunk.made -= count;
      }
      count = 0;
    }
  }

  private append(lines: readonly LogLine[]): void {
    let at = 0;
    while (at < lines.length) {
      const key = chunkOf(lines[at]);
      let chunk = this.chunks.at(-1);
      if (!chunk || chunk.key !== key) {
        const element = document.createElement("div");
        element.className = "live-logs__chunk";
        chunk = { key, element, lines: [], made: null };
        this.chunks.push(chunk);
        this.byElement.set(element, chunk);
        this.root.appendChild(element);
        this.near?.observe(element);
      }
      for (; at < lines.length && chunkOf(lines[at]) === key; at += 1) chunk.lines.push(lines[at]);
      // A chunk already made gets its new lines at once; one not made yet only grows.
      if (chunk.made === null) this.sizeUnmade(chunk);
      else this.make(chunk);
    }
  }
}
