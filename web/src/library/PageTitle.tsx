// A page's heading with an optional subtitle below it.
import "./library.css";

export function PageTitle({ title, subtitle, level = 1 }: { title: string; subtitle?: string; level?: 1 | 2 }) {
  const Heading = level === 1 ? "h1" : "h2";
  return (
    <div className={`page-title level-${level}`}>
      <Heading>{title}</Heading>
      {subtitle && <p>{subtitle}</p>}
    </div>
  );
}
