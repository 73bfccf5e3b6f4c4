// Changelog: the product updates by month, with a month filter.
import { Dropdown } from "primereact/dropdown";
import { Tag } from "primereact/tag";
import { useEffect, useMemo, useState } from "react";
import { useWebsiteLocale } from "../website/LocaleProvider";
import { WebsiteFooter } from "../website/WebsiteFooter";
import { type ChangelogEntry, entryMonths, formatEntryDate, formatMonth, groupByMonth, loadChangelog, monthKey } from "./changelogData";
import "../docs/docs.css";
import "./changelog.css";

export default function ChangelogPage() {
  const { locale, t } = useWebsiteLocale();
  const [entries, setEntries] = useState<ChangelogEntry[] | null>(null);
  const [month, setMonth] = useState<string | null>(null);

  useEffect(() => {
    const abort = new AbortController();
    loadChangelog(locale, abort.signal).then((loaded) => {
      if (!abort.signal.aborted) setEntries(loaded);
    });
    return () => abort.abort();
  }, [locale]);

  const months = useMemo(() => groupByMonth((entries ?? []).filter((e) => !month || monthKey(e.date) === month)), [entries, month]);
  const options = useMemo(
    () => entryMonths(entries ?? []).map((key) => ({ label: formatMonth(key, locale), value: key })),
    [entries, locale],
  );

  return (
    <div className="changelog-page">
      <header className="changelog-header">
        <div className="page-title level-1">
          <h1>{t("changelog.title")}</h1>
          <p>{t("changelog.subtitle")}</p>
        </div>
        {entries && entries.length > 0 && (
          <label className="changelog-month">
            <span>{t("changelog.month")}</span>
            <Dropdown
              value={month}
              options={options}
              placeholder={t("changelog.allMonths")}
              showClear
              aria-label={t("changelog.month")}
              onChange={(event) => setMonth(event.value ?? null)}
            />
          </label>
        )}
      </header>
      {entries === null ? (
        <div className="changelog-loading" aria-busy="true">
          {[0, 1, 2, 3].map((i) => (
            <div key={i} className="changelog-placeholder" />
          ))}
        </div>
      ) : entries.length === 0 ? (
        <div className="changelog-empty">
          <h2>{t("changelog.emptyTitle")}</h2>
          <p>{t("changelog.emptyText")}</p>
        </div>
      ) : months.length === 0 ? (
        <div className="changelog-empty">
          <h2>{t("changelog.emptyMonthTitle")}</h2>
          <p>{t("changelog.emptyMonthText")}</p>
        </div>
      ) : (
        months.map((group) => (
          <section key={group.key} className="changelog-month-group" aria-label={formatMonth(group.key, locale)}>
            <h2>{formatMonth(group.key, locale)}</h2>
            <ul>
              {/* Ids come from the website and may repeat: the position keys each entry. */}
              {group.entries.map((entry, index) => (
                <li key={index} className="changelog-entry">
                  <div className="changelog-entry-meta">
                    <time dateTime={entry.date}>{formatEntryDate(entry.date, locale)}</time>
                    <Tag
                      value={t(`changelog.kind.${entry.kind}`)}
                      severity={entry.kind === "removed" ? "danger" : entry.kind === "new" ? "success" : "info"}
                      className={`changelog-kind ${entry.kind}`}
                    />
                    {entry.products?.map((product, index) => (
                      <span key={index} className="changelog-product">
                        {product}
                      </span>
                    ))}
                  </div>
                  <h3>{entry.title}</h3>
                  <p>{entry.summary}</p>
                </li>
              ))}
            </ul>
          </section>
        ))
      )}
      <WebsiteFooter />
    </div>
  );
}
