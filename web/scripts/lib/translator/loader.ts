// Loads the translation library from the package CDN and admits nothing the digests of
// this build do not vouch for. The library module and the WebAssembly runtime it would
// otherwise fetch on its own are both fetched here, checked against their pinned SHA-256
// digests, and only then used: the module is imported from a blob: URL of the checked
// bytes, and the runtime handed to the library as bytes, with the library's own download
// locations cleared so that it fetches no further code.
//
// Model files come from the model hub through the library; they are data, not code.
import type { TranslationLibrary } from "./api";

export interface PinnedFile {
  // Path on the CDN, e.g. "/npm/@huggingface/transformers@4.3.1/dist/transformers.min.js".
  path: string;
  // SHA-256 of the file, in lower-case hex.
  sha256: string;
}

export interface TranslatorFiles {
  library: PinnedFile;
  wasm: PinnedFile;
}

// What the loader takes from the page: fetching, hashing and importing module text.
export interface LoaderTools {
  fetch(url: string, init: RequestInit): Promise<Response>;
  sha256(data: ArrayBuffer): Promise<ArrayBuffer>;
  importModule(code: ArrayBuffer): Promise<unknown>;
}

function hex(digest: ArrayBuffer): string {
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

// The file's bytes when they match its digest; otherwise an Error, and nothing of the
// bytes is used.
export async function fetchPinned(base: string, file: PinnedFile, tools: LoaderTools): Promise<ArrayBuffer> {
  const url = base + file.path;
  const response = await tools.fetch(url, { credentials: "omit", redirect: "follow" });
  if (!response.ok) throw new Error("Could not load " + url + " (HTTP " + response.status + ")");
  const bytes = await response.arrayBuffer();
  if (hex(await tools.sha256(bytes)) !== file.sha256.toLowerCase()) {
    throw new Error("Integrity check failed for " + url);
  }
  return bytes;
}

export async function importPinnedLibrary(
  base: string,
  files: TranslatorFiles,
  tools: LoaderTools,
): Promise<TranslationLibrary> {
  const [code, wasmBinary] = await Promise.all([
    fetchPinned(base, files.library, tools),
    fetchPinned(base, files.wasm, tools),
  ]);
  const library = (await tools.importModule(code)) as TranslationLibrary;
  const wasm = library.env?.backends?.onnx?.wasm;
  if (wasm) {
    // With the runtime given as bytes and no download locations, the library's
    // WebAssembly back end starts from the checked bytes and its built-in loader code.
    wasm.wasmPaths = undefined;
    wasm.wasmBinary = wasmBinary;
  }
  return library;
}

// The page's own facilities, taken when the script installs itself (before any page
// script could replace them).
export function pageLoaderTools(): LoaderTools {
  const pageFetch = typeof window.fetch === "function" ? window.fetch.bind(window) : null;
  const subtle = window.crypto?.subtle;
  const digest = subtle ? subtle.digest.bind(subtle) : null;
  const BlobCtor = Blob;
  const createObjectURL = typeof URL.createObjectURL === "function" ? URL.createObjectURL.bind(URL) : null;
  const revokeObjectURL = typeof URL.revokeObjectURL === "function" ? URL.revokeObjectURL.bind(URL) : () => {};
  return {
    fetch(url, init) {
      if (!pageFetch) return Promise.reject(new Error("This page cannot fetch the translation library"));
      return pageFetch(url, init);
    },
    sha256(data) {
      // Web Crypto exists only in secure contexts (https, or a loopback host).
      if (!digest) return Promise.reject(new Error("The translation library can only be checked in a secure context"));
      return digest("SHA-256", data);
    },
    async importModule(code) {
      if (!createObjectURL) throw new Error("This page cannot run the translation library");
      const url = createObjectURL(new BlobCtor([code], { type: "text/javascript" }));
      try {
        return await import(/* @vite-ignore */ url);
      } finally {
        revokeObjectURL(url);
      }
    },
  };
}
