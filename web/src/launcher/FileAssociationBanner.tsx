// The file-type notice at the top of Home: which of the 3D types the program does not
// open yet, and a button to ask the system for them.
import { FileBox } from "lucide-react";
import { Button } from "primereact/button";
import { NoticeBar } from "./NoticeBar";
import type { FileAssociations } from "./useFileAssociations";

export function fileAssociationSentence(extensions: string[]): string {
  return (
    `Open 3D files with Vexaro: ${extensions.map((e) => `.${e}`).join(", ")}. ` +
    "Your desktop opens some of these with a viewer that cannot read gaussian splats."
  );
}

export function FileAssociationBanner({ associations }: { associations: FileAssociations }) {
  const { missing, claiming, error, claim, dismiss } = associations;
  if (missing.length === 0) return null;
  return (
    <NoticeBar
      className="file-association-banner"
      icon={<FileBox size={16} aria-hidden="true" />}
      detail={error}
      action={
        <Button
          type="button"
          size="small"
          label={claiming ? "Asking the system…" : "Use Vexaro"}
          disabled={claiming}
          onClick={claim}
        />
      }
      onDismiss={dismiss}
    >
      {fileAssociationSentence(missing.map((row) => row.extension))}
    </NoticeBar>
  );
}
