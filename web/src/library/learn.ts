// The Learn data built into the page: playlists of tutorial videos. The Learn pages
// fill it; until they do it holds no playlist, and lookups find nothing.
export interface LearnVideo {
  id: string;
  slug: string;
  name: string;
  url: string;
  thumbnail: string;
  postDate: string;
  noControls: boolean;
}

export interface LearnPlaylist {
  id: string;
  name: string;
  slug: string;
  videos: LearnVideo[];
}

export const LEARN_PLAYLISTS: readonly LearnPlaylist[] = [];

export function findLearnVideo(playlistSlug: string, videoSlug: string): LearnVideo | undefined {
  return LEARN_PLAYLISTS.find((p) => p.slug === playlistSlug)?.videos.find((v) => v.slug === videoSlug);
}
