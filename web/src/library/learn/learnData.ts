// The Learn tutorials built into the page. Slugs come from fixed tables; a playlist or
// video without one is a build fault and stops the page when this module loads.

interface RawVideo {
  id: string;
  name: string;
  url: string;
  thumbnail: string;
  postDate: string;
  noControls?: boolean;
}

interface RawPlaylist {
  id: string;
  name: string;
  videos: RawVideo[];
}

const thumb = (slug: string) => `/appPublicAssets/image/learn/${slug}.jpg`;

const RAW_PLAYLISTS: RawPlaylist[] = [
  {
    id: "getting-started",
    name: "Getting Started",
    videos: [
      { id: "1", name: "Your first scene", url: "https://youtu.be/Vx7kQm2aB1c", thumbnail: thumb("your-first-scene"), postDate: "2025-01-14" },
      { id: "2", name: "Finding your way around the editor", url: "https://www.youtube.com/watch?v=Vx8pLr3cD2e", thumbnail: thumb("editor-tour"), postDate: "2025-01-21" },
      { id: "3", name: "Importing 3D models", url: "https://www.youtube.com/watch?v=Vx9sTn4eF3g", thumbnail: thumb("importing-models"), postDate: "2025-02-04" },
      { id: "4", name: "Publishing and sharing", url: "https://youtu.be/Vy1uWp5gH4i", thumbnail: thumb("publishing"), postDate: "2025-02-18" },
    ],
  },
  {
    id: "interactions",
    name: "Interactions and Logic",
    videos: [
      { id: "1", name: "Triggers and actions", url: "https://www.youtube.com/embed/Vy2vXq6iJ5k", thumbnail: thumb("triggers-and-actions"), postDate: "2025-03-03" },
      { id: "2", name: "Animating with the timeline", url: "https://youtu.be/Vy3wYr7kL6m", thumbnail: thumb("timeline"), postDate: "2025-03-17" },
      { id: "3", name: "Variables and conditions", url: "https://www.youtube.com/watch?v=Vy4xZs8mN7o", thumbnail: thumb("variables"), postDate: "2025-04-07" },
    ],
  },
  {
    id: "gaussian-splats",
    name: "Gaussian Splats",
    videos: [
      { id: "1", name: "Capturing a place as a splat", url: "https://youtu.be/Vy5yAt9oP8q", thumbnail: thumb("capturing-splats"), postDate: "2025-05-12" },
      { id: "2", name: "Cleaning and cropping splats", url: "https://www.youtube.com/shorts/Vy6zBu0qR9s", thumbnail: thumb("cleaning-splats"), postDate: "2025-05-26", noControls: true },
      { id: "3", name: "Splats in your scenes", url: "https://www.youtube.com/watch?v=Vy7aCv1sS0u", thumbnail: thumb("splats-in-scenes"), postDate: "2025-06-09" },
    ],
  },
  {
    id: "webxr",
    name: "WebXR and Devices",
    videos: [
      { id: "1", name: "Previewing on a headset", url: "https://www.youtube.com/live/Vy8bDw2uT1w", thumbnail: thumb("headset-preview"), postDate: "2025-07-01" },
      { id: "2", name: "Hand tracking and controllers", url: "https://youtu.be/Vy9cEx3wU2y", thumbnail: thumb("hand-tracking"), postDate: "2025-07-22" },
    ],
  },
];

// The second, Portuguese name of each playlist.
export const PLAYLIST_NAMES_PT: Record<string, string> = {
  "getting-started": "Primeiros passos",
  interactions: "Interações e lógica",
  "gaussian-splats": "Gaussian Splats",
  webxr: "WebXR e dispositivos",
};

const PLAYLIST_SLUGS: Record<string, string> = {
  "getting-started": "getting-started",
  interactions: "interactions-and-logic",
  "gaussian-splats": "gaussian-splats",
  webxr: "webxr-and-devices",
};

const VIDEO_SLUGS: Record<string, string> = {
  "getting-started-1": "your-first-scene",
  "getting-started-2": "editor-tour",
  "getting-started-3": "importing-3d-models",
  "getting-started-4": "publishing-and-sharing",
  "interactions-1": "triggers-and-actions",
  "interactions-2": "timeline-animation",
  "interactions-3": "variables-and-conditions",
  "gaussian-splats-1": "capturing-splats",
  "gaussian-splats-2": "cleaning-and-cropping-splats",
  "gaussian-splats-3": "splats-in-scenes",
  "webxr-1": "previewing-on-a-headset",
  "webxr-2": "hand-tracking-and-controllers",
};

// Longer texts for the video pages, by the video service's id. Lines that begin with
// "•", "-" or "–" are list items.
export const VIDEO_DESCRIPTIONS: Record<string, string> = {
  Vx7kQm2aB1c:
    "Build a small interactive scene from an empty project in a few minutes.\n\nIn this video:\n• Creating a project from a template\n• Placing objects and lights\n• Previewing the scene in the browser",
  Vx8pLr3cD2e:
    "A tour of the editor's panels and the shortcuts that save the most time.\n- The scene tree and the inspector\n- The asset manager\n- Camera navigation",
  Vx9sTn4eF3g: "Bring your own glTF and GLB models into a scene, and keep them light enough for phones and headsets.",
  Vy1uWp5gH4i: "Publish a scene, choose who can see it and share it with a link or a QR code.",
  Vy2vXq6iJ5k:
    "Make objects react to people: clicks, gaze and proximity.\n– Triggers\n– Actions\n– Chaining several actions",
  Vy5yAt9oP8q: "Record a place with your phone and turn it into a Gaussian splat you can walk through.",
};

// Titles that differ from the playlist's, by video slug.
export const VIDEO_TITLES: Record<string, string> = {
  "editor-tour": "A tour of the editor",
};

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

export function resolveLearnData(
  raw: RawPlaylist[],
  playlistSlugs: Record<string, string>,
  videoSlugs: Record<string, string>,
): LearnPlaylist[] {
  return raw.map((playlist) => {
    const slug = playlistSlugs[playlist.id];
    if (!slug) throw new Error(`learn: missing playlist slug for id "${playlist.id}"`);
    return {
      id: playlist.id,
      name: playlist.name,
      slug,
      videos: playlist.videos.map((video) => {
        const key = `${playlist.id}-${video.id}`;
        const videoSlug = videoSlugs[key];
        if (!videoSlug) throw new Error(`learn: missing video slug for key "${key}"`);
        return {
          id: video.id,
          slug: videoSlug,
          name: VIDEO_TITLES[videoSlug] ?? video.name,
          url: video.url,
          thumbnail: video.thumbnail,
          postDate: video.postDate,
          noControls: video.noControls === true,
        };
      }),
    };
  });
}

export const LEARN_PLAYLISTS: readonly LearnPlaylist[] = resolveLearnData(RAW_PLAYLISTS, PLAYLIST_SLUGS, VIDEO_SLUGS);

export function findLearnPlaylist(playlistSlug: string): LearnPlaylist | undefined {
  return LEARN_PLAYLISTS.find((p) => p.slug === playlistSlug);
}
