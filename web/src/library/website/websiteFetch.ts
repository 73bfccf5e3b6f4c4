// Reading the website's files (manifests, articles): every answer is bounded in time and
// in size, as the program's own HTTP client bounds what it reads, so a file that never
// ends or is far larger than any real page cannot hold or freeze the page.

// As much as the program's HTTP client keeps of an answer.
export const WEBSITE_TEXT_LIMIT = 1024 * 1024;
export const WEBSITE_TIMEOUT_MS = 30_000;

export class WebsiteTextTooLarge extends Error {
  constructor(readonly limit: number) {
    super(`larger than ${limit} bytes`);
  }
}

export class WebsiteTimeout extends Error {
  constructor() {
    super("The website did not answer in time.");
  }
}

// fetch() that gives up after `timeoutMs`, body included; `signal` still cancels it sooner.
export async function fetchFromWebsite(url: string, signal?: AbortSignal, timeoutMs = WEBSITE_TIMEOUT_MS): Promise<Response> {
  const timeout = AbortSignal.timeout(timeoutMs);
  try {
    return await fetch(url, { signal: signal ? AbortSignal.any([signal, timeout]) : timeout });
  } catch (error) {
    throw timeout.aborted && !signal?.aborted ? new WebsiteTimeout() : error;
  }
}

// The answer's body as UTF-8 text, read only up to `limit` bytes: a longer one (declared or
// found while reading) is cancelled and fails with WebsiteTextTooLarge.
export async function readCappedText(response: Response, limit = WEBSITE_TEXT_LIMIT): Promise<string> {
  const declared = Number(response.headers.get("content-length") ?? NaN);
  if (declared > limit) {
    void response.body?.cancel().catch(() => undefined);
    throw new WebsiteTextTooLarge(limit);
  }
  if (!response.body) return "";
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let size = 0;
  let text = "";
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.byteLength;
      if (size > limit) {
        void reader.cancel().catch(() => undefined);
        throw new WebsiteTextTooLarge(limit);
      }
      text += decoder.decode(value, { stream: true });
    }
  } catch (error) {
    // A time-out that struck while the body was read.
    if (error instanceof DOMException && error.name === "TimeoutError") throw new WebsiteTimeout();
    throw error;
  }
  return text + decoder.decode();
}
