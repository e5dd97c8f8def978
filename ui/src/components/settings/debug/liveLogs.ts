// The live log view's lines: how an event becomes a line, how a line is shown and copied, and
// the bounded queue that collects lines between two draws.

export const MAX_LOG_LINES = 1000;
export const FLUSH_INTERVAL_MS = 250;
// Closer than this to the end of the content, the view keeps following new lines.
export const FOLLOW_DISTANCE_PX = 24;

export type LogLine = {
  id: number;
  level: number;
  time: string;
  message: string;
};

export type LevelLook = "trace" | "debug" | "info" | "warn" | "error" | "other";

// The levels of "log://log": 1 is the most verbose, 5 the most severe.
const levels: Record<number, { tag: string; look: LevelLook }> = {
  1: { tag: "TRACE", look: "trace" },
  2: { tag: "DEBUG", look: "debug" },
  3: { tag: "INFO", look: "info" },
  4: { tag: "WARN", look: "warn" },
  5: { tag: "ERROR", look: "error" },
};

export function levelTag(level: number): string {
  return levels[level]?.tag ?? "LOG";
}

export function levelLook(level: number): LevelLook {
  return levels[level]?.look ?? "other";
}

const twoDigits = (n: number) => String(n).padStart(2, "0");

// Local time on the 24-hour clock.
export function clockTime(date: Date): string {
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}:${twoDigits(date.getSeconds())}`;
}

// The arrival time of each line as `clockTime` writes it; within one second, the text made
// for that second again, since a flood brings thousands of lines a second.
export function arrivalClock(now: () => number = Date.now): () => string {
  let second = Number.NaN;
  let text = "";
  return () => {
    const ms = now();
    if (Math.floor(ms / 1000) !== second) {
      second = Math.floor(ms / 1000);
      text = clockTime(new Date(ms));
    }
    return text;
  };
}

export function copyText(lines: readonly LogLine[]): string {
  return lines.map((line) => `${line.time} ${levelTag(line.level)} ${line.message}`).join("\n");
}

// The newest `limit` lines of the two lists joined.
export function appendNewest(shown: readonly LogLine[], added: readonly LogLine[], limit = MAX_LOG_LINES): LogLine[] {
  if (added.length >= limit) return added.slice(added.length - limit);
  const keep = Math.max(0, shown.length + added.length - limit);
  return [...shown.slice(keep), ...added];
}

// A queue of at most `capacity` lines that drops the oldest when full: a burst of events costs
// a constant amount of memory and work per event, whatever its size.
export class LineBuffer {
  private readonly slots: (LogLine | undefined)[];
  private start = 0;
  private count = 0;

  constructor(private readonly capacity = MAX_LOG_LINES) {
    this.slots = new Array<LogLine | undefined>(capacity);
  }

  get size(): number {
    return this.count;
  }

  push(line: LogLine): void {
    const end = (this.start + this.count) % this.capacity;
    this.slots[end] = line;
    if (this.count < this.capacity) this.count += 1;
    else this.start = (this.start + 1) % this.capacity;
  }

  // Takes every waiting line out, oldest first.
  drain(): LogLine[] {
    const out: LogLine[] = new Array<LogLine>(this.count);
    for (let i = 0; i < this.count; i += 1) {
      const index = (this.start + i) % this.capacity;
      out[i] = this.slots[index] as LogLine;
      this.slots[index] = undefined;
    }
    this.start = 0;
    this.count = 0;
    return out;
  }

  clear(): void {
    this.drain();
  }
}
