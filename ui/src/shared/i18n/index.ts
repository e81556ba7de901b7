import i18next, { type i18n as I18n } from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import { initReactI18next } from "react-i18next";
import en from "./en";
import fr from "./fr";

export const LANGUAGE_STORAGE_KEY = "i18nextLng";

export const resources = {
  en: { translation: en },
  fr: { translation: fr },
} as const;

/**
 * Makes a translation instance with the detected or remembered language and
 * binds it to the components. Tables are compiled in, so it is ready at once.
 */
export function createI18n(): I18n {
  const instance = i18next.createInstance();
  instance
    .use(LanguageDetector)
    .use(initReactI18next)
    .init({
      resources,
      fallbackLng: "en",
      debug: false,
      initAsync: false,
      interpolation: { escapeValue: false },
      react: { useSuspense: false },
      detection: {
        order: ["querystring", "cookie", "localStorage", "sessionStorage", "navigator", "htmlTag"],
        lookupQuerystring: "lng",
        lookupCookie: "i18next",
        lookupLocalStorage: LANGUAGE_STORAGE_KEY,
        lookupSessionStorage: LANGUAGE_STORAGE_KEY,
        caches: ["localStorage"],
      },
    });
  return instance;
}

const i18n = createI18n();

/** Switches the language at once; the detector remembers it in web storage. */
export function changeLanguage(code: "en" | "fr"): Promise<unknown> {
  return i18n.changeLanguage(code);
}

export default i18n;

/** The language button to mark: the one whose code the current language begins with, if any. */
export function activeLanguage(language: string | undefined): "en" | "fr" | null {
  if (language?.startsWith("fr")) return "fr";
  if (language?.startsWith("en")) return "en";
  return null;
}
