// The locale of the shared website pages, read from local storage ("en" unless "pt").
import { createContext, type ReactNode, useContext, useEffect, useMemo } from "react";
import { Outlet } from "react-router";
import { WEBSITE_LOCALE_KEY } from "../../desktop/constants";
import { translate, type WebsiteLocale } from "./translations";

export function readWebsiteLocale(): WebsiteLocale {
  try {
    return window.localStorage.getItem(WEBSITE_LOCALE_KEY) === "pt" ? "pt" : "en";
  } catch {
    return "en";
  }
}

interface LocaleValue {
  locale: WebsiteLocale;
  t: (key: string) => string;
}

const LocaleContext = createContext<LocaleValue>({ locale: "en", t: (key) => translate("en", key) });

export const useWebsiteLocale = () => useContext(LocaleContext);

export function LocaleProvider({ children }: { children?: ReactNode }) {
  const locale = useMemo(readWebsiteLocale, []);
  useEffect(() => {
    document.documentElement.lang = locale === "pt" ? "pt-PT" : "en";
  }, [locale]);
  const value = useMemo(() => ({ locale, t: (key: string) => translate(locale, key) }), [locale]);
  return <LocaleContext.Provider value={value}>{children ?? <Outlet />}</LocaleContext.Provider>;
}
