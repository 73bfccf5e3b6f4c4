// The foot of the shared website pages.
import { Link } from "react-router";
import { resolveSitePath } from "../handlers";
import { useWebsiteLocale } from "./LocaleProvider";

export function WebsiteFooter() {
  const { t, locale } = useWebsiteLocale();
  const prefix = locale === "pt" ? "/pt" : "";
  return (
    <footer className="website-footer">
      <span>
        © {new Date().getFullYear()} Vexaro. {t("footer.rights")}
      </span>
      <a href={resolveSitePath(`${prefix}/terms-of-service`)} target="_blank" rel="noopener noreferrer">
        {t("footer.terms")}
      </a>
      <a href={resolveSitePath(`${prefix}/privacy-policy`)} target="_blank" rel="noopener noreferrer">
        {t("footer.privacy")}
      </a>
    </footer>
  );
}

export function NotFoundPage({ backTo, backLabel }: { backTo?: string; backLabel?: string }) {
  const { t } = useWebsiteLocale();
  return (
    <div className="not-found">
      <h1>{t("notFound.title")}</h1>
      <p>{t("notFound.text")}</p>
      {backTo && backLabel && (
        <Link to={backTo} className="not-found-back">
          {backLabel}
        </Link>
      )}
    </div>
  );
}
