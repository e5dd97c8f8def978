// Every interface language's texts, bundled with the page: nothing is fetched or awaited.

import en from "../locales/en/translation.json";
import zh from "../locales/zh/translation.json";
import zhTW from "../locales/zh-TW/translation.json";
import es from "../locales/es/translation.json";
import fr from "../locales/fr/translation.json";
import de from "../locales/de/translation.json";
import ja from "../locales/ja/translation.json";
import ko from "../locales/ko/translation.json";
import vi from "../locales/vi/translation.json";
import pl from "../locales/pl/translation.json";
import it from "../locales/it/translation.json";
import ru from "../locales/ru/translation.json";
import uk from "../locales/uk/translation.json";
import pt from "../locales/pt/translation.json";
import cs from "../locales/cs/translation.json";
import tr from "../locales/tr/translation.json";
import ar from "../locales/ar/translation.json";
import he from "../locales/he/translation.json";
import sv from "../locales/sv/translation.json";
import bg from "../locales/bg/translation.json";
import nl from "../locales/nl/translation.json";
import ne from "../locales/ne/translation.json";
import hi from "../locales/hi/translation.json";
import da from "../locales/da/translation.json";
import ca from "../locales/ca/translation.json";
import id from "../locales/id/translation.json";

export const resources = {
  en: { translation: en },
  zh: { translation: zh },
  "zh-TW": { translation: zhTW },
  es: { translation: es },
  fr: { translation: fr },
  de: { translation: de },
  ja: { translation: ja },
  ko: { translation: ko },
  vi: { translation: vi },
  pl: { translation: pl },
  it: { translation: it },
  ru: { translation: ru },
  uk: { translation: uk },
  pt: { translation: pt },
  cs: { translation: cs },
  tr: { translation: tr },
  ar: { translation: ar },
  he: { translation: he },
  sv: { translation: sv },
  bg: { translation: bg },
  nl: { translation: nl },
  ne: { translation: ne },
  hi: { translation: hi },
  da: { translation: da },
  ca: { translation: ca },
  id: { translation: id },
};
