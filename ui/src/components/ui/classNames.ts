// Joins the class names that are set; false, null and empty entries drop out.
export function classNames(...names: Array<string | false | null | undefined>): string {
  return names.filter(Boolean).join(" ");
}
