// Learn: the playlists of tutorial videos, and one page per video.
import { ArrowLeft, ExternalLink, Share2 } from "lucide-react";
import { Button } from "primereact/button";
import { Dialog } from "primereact/dialog";
import { InputText } from "primereact/inputtext";
import { useState } from "react";
import { Link, Navigate, useNavigate, useParams } from "react-router";
import { WEBSITE_LOCALE_KEY } from "../../desktop/constants";
import { useMediaQuery } from "../../launcher/useMediaQuery";
import { currentYoutubeEmbedOrigin, getWebsiteBaseUrl, resolveSitePath } from "../handlers";
import { PageTitle } from "../PageTitle";
import { findLearnPlaylist, LEARN_PLAYLISTS, type LearnPlaylist, type LearnVideo, PLAYLIST_NAMES_PT, VIDEO_DESCRIPTIONS } from "./learnData";
import { chooseEmbed, FRAME_ALLOW, videoIdOf } from "./videoEmbed";
import "./learn.css";

const videoPath = (playlist: LearnPlaylist, video: LearnVideo) =>
  `/learn/playlists/${playlist.slug}/videos/${video.slug}`;

function playlistName(playlist: LearnPlaylist): string {
  let locale: string | null = null;
  try {
    locale = window.localStorage.getItem(WEBSITE_LOCALE_KEY);
  } catch {
    // no storage: English
  }
  return locale === "pt" ? (PLAYLIST_NAMES_PT[playlist.id] ?? playlist.name) : playlist.name;
}

function formatPostDate(date: string): string {
  const parsed = new Date(`${date}T12:00:00Z`);
  if (Number.isNaN(parsed.getTime())) return date;
  return new Intl.DateTimeFormat("en-US", { month: "long", day: "numeric", year: "numeric", timeZone: "UTC" }).format(parsed);
}

function VideoCard({ video, to }: { video: LearnVideo; to: string }) {
  return (
    <Link className="learn-video-card" to={to}>
      <span className="learn-thumbnail">
        <img src={resolveSitePath(video.thumbnail)} alt="" draggable={false} loading="lazy" />
      </span>
      <span className="learn-video-name">{video.name}</span>
    </Link>
  );
}

export function LearnIndex() {
  const navigate = useNavigate();
  return (
    <div className="learn-page">
      <PageTitle title="Learn" subtitle="All the best practices, tips and tricks to create your XR projects." />
      {LEARN_PLAYLISTS.map((playlist) => (
        <section key={playlist.id} className="learn-playlist" aria-label={playlistName(playlist)}>
          <div className="learn-playlist-head">
            <h2>{playlistName(playlist)}</h2>
            {playlist.videos.length > 0 && (
              <Button
                label="Watch the playlist"
                size="small"
                outlined
                onClick={() => navigate(videoPath(playlist, playlist.videos[0]))}
              />
            )}
          </div>
          <div className="learn-row">
            {playlist.videos.map((video) => (
              <VideoCard key={video.slug} video={video} to={videoPath(playlist, video)} />
            ))}
          </div>
        </section>
      ))}
    </div>
  );
}

// "/learn/playlists/:playlistSlug" opens the playlist's first video.
export function LearnPlaylistRedirect() {
  const { playlistSlug = "" } = useParams();
  const playlist = findLearnPlaylist(playlistSlug);
  const first = playlist?.videos[0];
  return <Navigate to={playlist && first ? videoPath(playlist, first) : "/learn"} replace />;
}

function Description({ text }: { text: string }) {
  const blocks: ({ list: false; text: string } | { list: true; items: string[] })[] = [];
  for (const raw of text.split("\n")) {
    const line = raw.trim();
    if (!line) {
      blocks.push({ list: false, text: "" });
      continue;
    }
    const item = /^[•\-–]\s*(.*)$/.exec(line);
    const last = blocks[blocks.length - 1];
    if (item) {
      if (last?.list) last.items.push(item[1]);
      else blocks.push({ list: true, items: [item[1]] });
    } else if (last && !last.list && last.text) {
      last.text += ` ${line}`;
    } else {
      blocks.push({ list: false, text: line });
    }
  }
  return (
    <div className="learn-description">
      {blocks.map((block, i) =>
        block.list ? (
          <ul key={i}>
            {block.items.map((item, j) => (
              <li key={j}>{item}</li>
            ))}
          </ul>
        ) : block.text ? (
          <p key={i}>{block.text}</p>
        ) : null,
      )}
    </div>
  );
}

export function VideoPlayer({ video, autoplay = true }: { video: LearnVideo; autoplay?: boolean }) {
  const embed = chooseEmbed(video.url, {
    embedOrigin: currentYoutubeEmbedOrigin(),
    pageProtocol: window.location.protocol,
    autoplay,
    controls: !video.noControls,
  });
  if (!embed) return <div className="learn-player unavailable">This video cannot be played here.</div>;
  return (
    <div className="learn-player">
      <iframe
        src={embed.src}
        title="YouTube video player"
        allow={FRAME_ALLOW}
        allowFullScreen
        referrerPolicy="strict-origin-when-cross-origin"
        data-embed={embed.kind}
      />
    </div>
  );
}

export function LearnVideoPage() {
  const { playlistSlug = "", videoSlug = "" } = useParams();
  const wide = useMediaQuery("(min-width: 1024px)");
  const [sharing, setSharing] = useState(false);
  const playlist = findLearnPlaylist(playlistSlug);
  const video = playlist?.videos.find((v) => v.slug === videoSlug);
  if (!playlist || !video) return <Navigate to="/learn" replace />;

  const others = playlist.videos.filter((v) => v.slug !== video.slug);
  const shareUrl = `${getWebsiteBaseUrl()}${videoPath(playlist, video)}`;
  const description = VIDEO_DESCRIPTIONS[videoIdOf(video.url) ?? ""];

  return (
    <div className="learn-page learn-video-page">
      <div className="learn-video-layout" style={{ gridTemplateColumns: wide ? "minmax(0, 1fr) 300px" : "minmax(0, 1fr)" }}>
        <article className="learn-video-main">
          <VideoPlayer key={video.slug} video={video} />
          <h1>{video.name}</h1>
          <p className="learn-video-meta">
            {playlistName(playlist)} · {formatPostDate(video.postDate)}
          </p>
          <div className="learn-video-actions">
            <a className="p-button p-button-sm p-button-outlined" href={video.url} target="_blank" rel="noopener noreferrer">
              <ExternalLink size={16} /> <span>Open video</span>
            </a>
            <Button size="small" outlined onClick={() => setSharing(true)}>
              <Share2 size={16} /> <span>Share</span>
            </Button>
          </div>
          {description && <Description text={description} />}
          <Link className="learn-back" to="/learn">
            <ArrowLeft size={16} /> Back to Learn Page
          </Link>
        </article>
        <aside className="learn-more" aria-label="More in this playlist">
          <h2>More in this playlist</h2>
          <ul>
            {others.map((other) => (
              <li key={other.slug}>
                <Link to={videoPath(playlist, other)}>
                  <span className="learn-thumbnail small">
                    <img src={resolveSitePath(other.thumbnail)} alt="" draggable={false} loading="lazy" />
                  </span>
                  <span>
                    <span className="learn-video-name">{other.name}</span>
                    <span className="learn-video-subtitle">Tutorial video</span>
                  </span>
                </Link>
              </li>
            ))}
          </ul>
        </aside>
      </div>
      <Dialog header="Share" visible={sharing} onHide={() => setSharing(false)} draggable={false} resizable={false} style={{ width: "min(480px, calc(100vw - 24px))" }}>
        <InputText value={shareUrl} readOnly aria-label="Video address" style={{ width: "100%" }} onFocus={(e) => e.target.select()} />
        <div className="dialog-actions">
          <Button
            label="Copy link"
            size="small"
            onClick={() => {
              navigator.clipboard?.writeText(shareUrl).catch(() => undefined);
              setSharing(false);
            }}
          />
        </div>
      </Dialog>
    </div>
  );
}
