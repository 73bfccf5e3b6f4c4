import { ExternalLink } from "lucide-react";
import { Tooltip } from "primereact/tooltip";
import { type ReactNode, type RefObject, useRef } from "react";

export interface ProductTileProps {
  icon: ReactNode;
  logo: ReactNode;
  description: string;
  note?: string;
  externalLink: boolean;
  disabled: boolean;
  onClick: () => void;
}

export function ProductTile({ icon, logo, description, note, externalLink, disabled, onClick }: ProductTileProps) {
  const descriptionRef = useRef<HTMLSpanElement>(null);
  return (
    <button type="button" className="product-tile" disabled={disabled} onClick={onClick}>
      {externalLink && <ExternalLink className="product-tile-external" size={14} aria-hidden="true" />}
      {icon}
      <span className="product-tile-logo">{logo}</span>
      <span className="product-tile-description" ref={descriptionRef}>
        {description}
      </span>
      <Tooltip target={descriptionRef as RefObject<HTMLElement>} content={description} position="bottom" />
      {note && <span className="product-tile-note">{note}</span>}
    </button>
  );
}
