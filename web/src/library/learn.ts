// The Learn data built into the page (see learn/learnData.ts).
import { findLearnPlaylist } from "./learn/learnData";

export { LEARN_PLAYLISTS, findLearnPlaylist, type LearnPlaylist, type LearnVideo } from "./learn/learnData";

export function findLearnVideo(playlistSlug: string, videoSlug: string) {
  return findLearnPlaylist(playlistSlug)?.videos.find((v) => v.slug === videoSlug);
}
