// Stand-in until the What's New dialog exists: the Debug section's preview entry.
export function previewWhatsNew(): void {
  console.info("What's New preview: no bundled release notes");
}
