// The English texts the controls read themselves, for tests that run before
// (or without) the full English locale; texts already loaded are kept.
import i18n from "../../i18n";

i18n.addResourceBundle(
  "en",
  "translation",
  {
    common: {
      noOptionsFound: "No options found",
      resetSetting: "Reset {{setting}} to default",
    },
  },
  true,
  false,
);
