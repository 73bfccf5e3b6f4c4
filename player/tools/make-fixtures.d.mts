// The fixture writer is plain JavaScript so the WebKit tests (node, no build step) share it.
export function makeFixtures(dir: string): Record<string, string>;
export function cubeGlb(): Buffer;
export function cubeGltf(): Buffer;
export function cubeObj(): Buffer;
export function pyramidPly(): Buffer;
export function splatPly(count?: number): Buffer;
export function splatFile(count?: number): Buffer;
export function spzFile(count?: number): Buffer;
export function ksplatFile(count?: number): Buffer;
export function sogFile(count?: number): Buffer;
export function sogEntries(count?: number): [string, Buffer][];
export function zipArchive(entries: [string, Buffer | Uint8Array][], options?: { deflate?: boolean }): Buffer;
export function bandsPng(width?: number, height?: number): Buffer;
export function bandsJpeg(png?: Buffer): Buffer;
export function bandsWebp(png?: Buffer): Buffer;
export function bandsHdr(width?: number, height?: number): Buffer;
export function bandsExr(width?: number, height?: number): Buffer;
