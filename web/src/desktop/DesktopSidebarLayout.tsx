// The shell's signed-in frame: the shared sidebar layout with the shell's four entries,
// the help links and the version.
import { BookOpen, GraduationCap, History } from "lucide-react";
import { lazy, Suspense, useState } from "react";
import { Outlet, useLocation, useNavigate } from "react-router";
import { apiClient } from "../library/apiClient";
import { DOCS_ROUTE } from "../library/docs/docsData";
import { useEditorStore } from "../library/editorStore";
import type { IssueReport, IssueReportAnswer } from "../library/issues/issueReport";
import { type SidebarEntry, SidebarLayout } from "../library/layout/SidebarLayout";
import { VersionFooter } from "../library/layout/VersionFooter";
import { COMMUNITY_CHAT_URL } from "../settings";

const HavingIssuesDialog = lazy(() => import("../library/issues/HavingIssuesDialog"));

export const HOME_ICON = "/appPublicAssets/svg/OutlinedSvg/home.svg";
export const HOME_ICON_SELECTED = "/appPublicAssets/svg/FilledSvg/home-filled.svg";

export const SIDEBAR_ENTRIES: (SidebarEntry & { target: string })[] = [
  {
    id: "launcher",
    label: "Home",
    target: "/",
    icon: (selected) => <img src={selected ? HOME_ICON_SELECTED : HOME_ICON} alt="" width={20} height={20} draggable={false} />,
  },
  { id: "learn", label: "Learn", target: "/learn", icon: () => <GraduationCap size={20} /> },
  { id: "docs", label: "Docs", target: DOCS_ROUTE, icon: () => <BookOpen size={20} /> },
  { id: "changelog", label: "Changelog", target: "/changelog", icon: () => <History size={20} /> },
];

// The selected entry follows the first segment of the path.
export function selectedEntryId(pathname: string): string {
  const first = pathname.split("/").filter(Boolean)[0];
  if (!first) return "launcher";
  return first;
}

const postIssueReport = async (report: IssueReport, signal: AbortSignal): Promise<IssueReportAnswer> =>
  (await apiClient.post("/contact/issue-report", report, { signal })).data as IssueReportAnswer;

export function DesktopSidebarLayout() {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const user = useEditorStore((store) => store.user);
  const notify = useEditorStore((store) => store.notify);
  // Each opening creates the dialog afresh.
  const [issueDialog, setIssueDialog] = useState(0);
  const [issueOpen, setIssueOpen] = useState(false);

  const footer = (
    <>
      <a className="sidebar-help" href={COMMUNITY_CHAT_URL} target="_blank" rel="noopener noreferrer">
        Join us on WhatsApp
      </a>
      <button
        type="button"
        className="sidebar-help"
        onClick={() => {
          setIssueDialog((n) => n + 1);
          setIssueOpen(true);
        }}
      >
        Having issues?
      </button>
      <VersionFooter />
    </>
  );

  return (
    <SidebarLayout
      entries={SIDEBAR_ENTRIES}
      selectedId={selectedEntryId(pathname)}
      onSelect={(id) => navigate(SIDEBAR_ENTRIES.find((e) => e.id === id)!.target)}
      menuFontSize={14}
      footer={footer}
    >
      <Outlet />
      {issueDialog > 0 && (
        <Suspense fallback={null}>
          <HavingIssuesDialog
            key={issueDialog}
            open={issueOpen}
            onClose={() => setIssueOpen(false)}
            user={user}
            notify={notify}
            post={postIssueReport}
          />
        </Suspense>
      )}
    </SidebarLayout>
  );
}
