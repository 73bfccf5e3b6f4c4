// A card with a thumbnail, a title of at most two lines, a description and a corner label.
import "./library.css";

export interface MediaCardProps {
  title: string;
  description: string;
  thumbnail?: string;
  // Width over height of the thumbnail, as "16:9".
  aspect: string;
  label?: string;
  hoverEffect?: boolean;
  onClick: () => void;
}

export function MediaCard({ title, description, thumbnail, aspect, label, hoverEffect = true, onClick }: MediaCardProps) {
  const [w, h] = aspect.split(":").map(Number);
  return (
    <button type="button" className={hoverEffect ? "media-card hover" : "media-card"} onClick={onClick}>
      <span className="media-card-thumbnail" style={{ aspectRatio: `${w} / ${h}` }}>
        {thumbnail && <img src={thumbnail} alt="" draggable={false} />}
        {label && <span className="media-card-label">{label}</span>}
      </span>
      <span className="media-card-title">{title}</span>
      <span className="media-card-description">{description}</span>
    </button>
  );
}
