// The header of the signed-in pages: menu button (narrow), logo, workspace and account.
import { Menu as MenuIcon } from "lucide-react";
import { getWebsiteBaseUrl } from "../handlers";
import { AccountMenu } from "./AccountMenu";
import { WorkspaceButton } from "./WorkspaceButton";

export const LOGO_PATH = "/appPublicAssets/svg/vexaro-logo.svg";

export function SharedHeader({ wide, onMenu }: { wide: boolean; onMenu: () => void }) {
  return (
    <header className="shared-header">
      {!wide && (
        <button type="button" className="header-menu-button" aria-label="Open menu" onClick={onMenu}>
          <MenuIcon size={22} />
        </button>
      )}
      <button
        type="button"
        className="header-logo"
        aria-label="Vexaro website"
        onClick={() => window.open(getWebsiteBaseUrl(), "_blank", "noopener,noreferrer")}
      >
        <img src={LOGO_PATH} alt="Vexaro" width={95} draggable={false} />
      </button>
      <div className="header-right">
        {wide && <WorkspaceButton />}
        <AccountMenu wide={wide} />
      </div>
    </header>
  );
}
