// Where a Learn video plays: the program's loopback embed host when it runs and the page
// is the program's own, otherwise the video service's privacy-enhanced player.

const VIDEO_ID = /^[A-Za-z0-9_-]{11}$/;
const SERVICE_HOSTS = new Set(["youtube.com", "www.youtube.com", "m.youtube.com"]);
export const PRIVACY_PLAYER_ORIGIN = "https://www.youtube-nocookie.com";
export const FRAME_ALLOW =
  "accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture; web-share; fullscreen";

// The service's 11-character id of a video address in any of its forms, or null.
export function videoIdOf(address: string): string | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" && url.protocol !== "http:") return null;
  let id: string | null = null;
  if (url.hostname === "youtu.be") {
    id = url.pathname.split("/")[1] ?? null;
  } else if (SERVICE_HOSTS.has(url.hostname)) {
    const [first, second] = url.pathname.split("/").slice(1);
    if (first === "watch") id = url.searchParams.get("v");
    else if (first === "embed" || first === "shorts" || first === "live") id = second ?? null;
  }
  return id && VIDEO_ID.test(id) ? id : null;
}

export interface EmbedChoice {
  kind: "loopback" | "privacy";
  src: string;
}

export function chooseEmbed(
  videoUrl: string,
  options: { embedOrigin: string; pageProtocol: string; autoplay: boolean; controls: boolean },
): EmbedChoice | null {
  const id = videoIdOf(videoUrl);
  if (!id) return null;
  const fromProgram = options.pageProtocol !== "http:" && options.pageProtocol !== "https:";
  if (options.embedOrigin && fromProgram) {
    const query = new URLSearchParams({ v: id });
    if (options.autoplay) query.set("autoplay", "1");
    return { kind: "loopback", src: `${options.embedOrigin}/youtube-embed?${query}` };
  }
  const query = new URLSearchParams();
  if (options.autoplay) query.set("autoplay", "1");
  if (!options.controls) query.set("controls", "0");
  const q = query.toString();
  return { kind: "privacy", src: `${PRIVACY_PLAYER_ORIGIN}/embed/${id}${q ? `?${q}` : ""}` };
}
