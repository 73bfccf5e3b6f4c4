// The news column beside the launcher's tiles.
import { useNavigate } from "react-router";
import { openInBrowser } from "../ipc/commands";
import { getWebsiteBaseUrl, resolveSitePath } from "../library/handlers";
import { LAUNCHER_PRODUCTS } from "../library/launcherProducts";
import { findLearnVideo } from "../library/learn";
import { MediaCard } from "../library/MediaCard";
import { PageTitle } from "../library/PageTitle";

export const NEWS_TUTORIAL = { playlistSlug: "getting-started", videoSlug: "your-first-scene" } as const;

export const NEWS_BLOG_POST = {
  slug: "what-are-gaussian-splats",
  title: "What Are Gaussian Splats?",
  description: "A simple guide to 3D Gaussian splatting, how it compares to meshes, and using it in WebXR.",
  coverImage: "/appPublicAssets/image/blog/what-are-gaussian-splats-og.png",
} as const;

const editorLabel = LAUNCHER_PRODUCTS.find((p) => p.type === "editor")?.label ?? "Editor";

export function NewsAside() {
  const navigate = useNavigate();
  const video = findLearnVideo(NEWS_TUTORIAL.playlistSlug, NEWS_TUTORIAL.videoSlug);
  return (
    <aside className="news-aside">
      <PageTitle level={2} title="News" subtitle="Tutorials and highlights from Vexaro" />
      <MediaCard
        title="New tutorials online"
        description={video ? video.name : `Watch the latest ${editorLabel} walkthroughs in Learn.`}
        thumbnail={video?.thumbnail ? resolveSitePath(video.thumbnail) : undefined}
        aspect="16:9"
        label="Tutorial"
        hoverEffect={false}
        onClick={() =>
          navigate(`/learn/playlists/${NEWS_TUTORIAL.playlistSlug}/videos/${NEWS_TUTORIAL.videoSlug}`)
        }
      />
      <MediaCard
        title={NEWS_BLOG_POST.title}
        description={NEWS_BLOG_POST.description}
        thumbnail={resolveSitePath(NEWS_BLOG_POST.coverImage)}
        aspect="16:9"
        label="Blog"
        hoverEffect={false}
        onClick={() => {
          openInBrowser(`${getWebsiteBaseUrl()}/blog/${NEWS_BLOG_POST.slug}`).catch(() => undefined);
        }}
      />
    </aside>
  );
}
