// The fixture writer is plain JavaScript so the WebKit test (node, no build step) shares it.
export function makeFixtures(dir: string, options?: { videos?: boolean }): Record<string, string>;
export function cubeGlb(): Buffer;
export function pyramidPly(): Buffer;
export function splatPly(count?: number): Buffer;
export function splatFile(count?: number): Buffer;
export function bandsPng(width?: number, height?: number): Buffer;
export function bandsHdr(width?: number, height?: number): Buffer;
export function bandsExr(width?: number, height?: number): Buffer;
