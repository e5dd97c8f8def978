// The notice mark: a filled circle with an exclamation mark cut out of it.
export function NoticeGlyph({ className }: { className?: string }) {
  return (
    <svg className={className} width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
      <circle cx="8" cy="8" r="8" fill="currentColor" />
      <path d="M8 4V8.6" stroke="var(--color-background)" strokeWidth="2" strokeLinecap="round" />
      <circle cx="8" cy="11.8" r="1.1" fill="var(--color-background)" />
    </svg>
  );
}
