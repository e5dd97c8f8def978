// Stand-in until the catalog service lands: only the language detector's record and the size
// formatting, read from the catalog the core embeds.
import catalog from "../../../../src/catalog/catalog.json";

type CatalogFile = { filename: string; size: number; sha256: string };
export type CatalogModel = { id: string; quant: string; files: Record<string, CatalogFile> };

const models = catalog.models as unknown as CatalogModel[];
const detector = models.find((model) => model.id === catalog.languageDetector);
if (!detector) throw new Error(`Catalog has no language detector ${catalog.languageDetector}`);

export const modelCatalog = { languageDetectionModel: detector };

// The model's file for its default quantisation.
export function defaultFile(model: CatalogModel): CatalogFile {
  const file = model.files[model.quant];
  if (!file) throw new Error(`${model.id} has no ${model.quant} file`);
  return file;
}

// A size in megabytes, in the web view's number format.
export function formatModelSize(megabytes: number | null | undefined): string {
  if (megabytes === null || megabytes === undefined || !Number.isFinite(megabytes) || megabytes <= 0) {
    return "Unknown size";
  }
  const format = (value: number, digits: number) =>
    new Intl.NumberFormat(undefined, { minimumFractionDigits: digits, maximumFractionDigits: digits }).format(value);
  if (megabytes >= 1024) {
    const gb = megabytes / 1024;
    return `${format(gb, gb < 10 ? 1 : 0)} GB`;
  }
  return `${format(megabytes, megabytes < 100 ? 1 : 0)} MB`;
}
