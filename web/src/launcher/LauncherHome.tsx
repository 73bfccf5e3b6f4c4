// Home: the update and file-type notices, the greeting, one tile per product the shell
// lists, and the news column.
import { useState } from "react";
import { DESKTOP_DEV_HOST, DESKTOP_ENVIRONMENT } from "../desktop/constants";
import { type LauncherTile, useProductRegistry } from "../desktop/useProductRegistry";
import { errorText } from "../ipc/errors";
import { useEditorStore } from "../library/editorStore";
import { PageTitle } from "../library/PageTitle";
import { FileAssociationBanner } from "./FileAssociationBanner";
import { GREETING_SUBTITLE, greetingTitle } from "./greeting";
import { NewsAside } from "./NewsAside";
import { ProductTileGrid } from "./ProductTileGrid";
import { UpdateBanner } from "./UpdateBanner";
import { useAppUpdate } from "./useAppUpdate";
import { useFileAssociations } from "./useFileAssociations";
import { useMediaQuery } from "./useMediaQuery";
import { useOpenProductTab } from "./useOpenProductTab";
import "./launcher.css";

export function LauncherHome() {
  const wide = useMediaQuery("(min-width: 1024px)");
  const userName = useEditorStore((store) => store.user?.name);
  const { tiles } = useProductRegistry(DESKTOP_ENVIRONMENT, DESKTOP_DEV_HOST);
  const open = useOpenProductTab();
  const update = useAppUpdate();
  const associations = useFileAssociations();
  const [busyProduct, setBusyProduct] = useState<string | null>(null);
  const [openError, setOpenError] = useState<string | null>(null);

  const openTile = async (tile: LauncherTile) => {
    setBusyProduct(tile.type);
    setOpenError(null);
    try {
      await open(tile.type);
    } catch (error) {
      setOpenError(`Could not open ${tile.label}: ${errorText(error)}`);
    } finally {
      // Any settled opening frees the tiles, also while a later one still runs.
      setBusyProduct(null);
    }
  };

  return (
    <div className="launcher-home">
      <UpdateBanner update={update} />
      <FileAssociationBanner associations={associations} />
      {openError && (
        <p className="error-line" role="alert">
          {openError}
        </p>
      )}
      <div
        className="launcher-grid"
        style={{ gridTemplateColumns: wide ? "minmax(0, 1fr) 320px" : "minmax(0, 1fr)" }}
      >
        <section>
          <PageTitle title={greetingTitle(userName)} subtitle={GREETING_SUBTITLE} />
          <ProductTileGrid tiles={tiles} busyProduct={busyProduct} onOpen={(tile) => void openTile(tile)} />
        </section>
        <NewsAside />
      </div>
    </div>
  );
}
