// A model's download size for a label, from megabytes of 1,048,576 bytes.
export function formatModelSize(megabytes: number | null | undefined): string {
  if (megabytes === null || megabytes === undefined || !Number.isFinite(megabytes) || megabytes <= 0) {
    return "Unknown size";
  }
  const [value, unit, wholeFrom] = megabytes >= 1024 ? [megabytes / 1024, "GB", 10] : [megabytes, "MB", 100];
  const digits = value < wholeFrom ? 1 : 0;
  return `${value.toLocaleString(undefined, { minimumFractionDigits: digits, maximumFractionDigits: digits })} ${unit}`;
}
