// Reads the previewed file whole. Both hosts answer a plain GET with the entire file; the
// body is read as a stream so the page can show how far it got.

export class ReadFailure extends Error {}

export type Progress = (received: number, total: number) => void;

export async function fetchFile(url: string, expectedSize: number, onProgress?: Progress): Promise<Uint8Array> {
  let response: Response;
  try {
    response = await fetch(url);
  } catch (error) {
    throw new ReadFailure(`the file could not be fetched (${describe(error)})`);
  }
  if (!response.ok) throw new ReadFailure(`the host answered ${response.status}`);
  const announced = Number(response.headers.get("content-length"));
  const total = Number.isFinite(announced) && announced > 0 ? announced : expectedSize;
  if (!response.body) return new Uint8Array(await response.arrayBuffer());

  const reader = response.body.getReader();
  // With a known size the bytes go straight into place; otherwise the chunks are joined.
  let buffer = total > 0 ? new Uint8Array(total) : null;
  const chunks: Uint8Array[] = [];
  let received = 0;
  for (;;) {
    let chunk: ReadableStreamReadResult<Uint8Array>;
    try {
      chunk = await reader.read();
    } catch (error) {
      throw new ReadFailure(`reading the file stopped (${describe(error)})`);
    }
    if (chunk.done) break;
    const bytes = chunk.value;
    if (buffer && received + bytes.length <= buffer.length) {
      buffer.set(bytes, received);
    } else {
      if (buffer) {
        // More bytes than announced: fall back to joining.
        chunks.push(buffer.subarray(0, received));
        buffer = null;
      }
      chunks.push(bytes);
    }
    received += bytes.length;
    onProgress?.(received, Math.max(total, received));
  }
  if (buffer) return received === buffer.length ? buffer : buffer.slice(0, received);
  const joined = new Uint8Array(received);
  let offset = 0;
  for (const chunk of chunks) {
    joined.set(chunk, offset);
    offset += chunk.length;
  }
  return joined;
}

export function describe(error: unknown): string {
  if (error instanceof Error) return error.message || error.name;
  return String(error);
}
