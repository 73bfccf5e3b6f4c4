// The translation API offered to product pages as window.Translator: availability and
// create, and translators with translate and destroy. Models run in the page through the
// translation library; this module only drives the library's operations, which makes it
// testable against a fake library.
import {
  EN_MUL_CODE,
  EN_MUL_ID,
  fromEnglishModel,
  languageCode,
  modelsFor,
  pairSupported,
  toEnglishModel,
} from "./models";

// ---------------------------------------------------------------------------------------
// The parts of the library this API uses.

export interface LibraryTokenizer {
  languageRegex?: RegExp;
  supported_language_codes?: string[];
  _encode_text(text: string): string[] | null | undefined;
  get_vocab(): Map<string, number> | Record<string, number>;
  batch_decode(batch: unknown, options: { skip_special_tokens: boolean }): string[];
}

export interface TranslationPipeline {
  (text: string, options: { max_new_tokens: number; num_beams: number }): Promise<unknown>;
  tokenizer: LibraryTokenizer;
  model: { generate(inputs: Record<string, unknown>): Promise<unknown> };
}

export interface ProgressUpdate {
  status?: unknown;
  file?: unknown;
  progress?: unknown;
}

export interface PipelineOptions {
  dtype: "q8";
  device: "wasm";
  progress_callback: (update: ProgressUpdate) => void;
}

export interface LibraryEnvironment {
  allowLocalModels?: boolean;
  useBrowserCache?: boolean;
  backends?: { onnx?: { wasm?: { numThreads?: number; wasmBinary?: unknown; wasmPaths?: unknown } } };
}

export interface TranslationLibrary {
  pipeline(task: "translation", model: string, options: PipelineOptions): Promise<TranslationPipeline>;
  Tensor: new (type: "int64", data: BigInt64Array, dims: number[]) => unknown;
  env: LibraryEnvironment;
}

// ---------------------------------------------------------------------------------------
// What pages pass and get.

export interface AvailabilityOptions {
  sourceLanguage?: unknown;
  targetLanguage?: unknown;
}

export interface CreateOptions extends AvailabilityOptions {
  signal?: AbortSignal;
  monitor?: unknown;
}

export interface TranslateOptions {
  signal?: AbortSignal;
}

export interface PageTranslator {
  translate(text: unknown, options?: TranslateOptions): Promise<string>;
  destroy(): void;
}

export interface TranslatorApi {
  availability(options?: AvailabilityOptions): Promise<"downloadable" | "unavailable">;
  create(options?: CreateOptions): Promise<PageTranslator>;
}

type Progress = ((fraction: number) => void) | null;

const MAX_NEW_TOKENS = 256;
const NUM_BEAMS = 1;
const LEADING_LANGUAGE_TOKENS = /^\s*(?:>>\w+<<\s*)+/;
const LINE_FEED_RUNS = /(\n+)/;

function abortError(): DOMException {
  return new DOMException("Aborted", "AbortError");
}

function throwIfAborted(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw abortError();
}

// Strips leading language tokens and white space at both ends.
export function cleanTranslation(text: unknown): string {
  return String(text ?? "")
    .replace(LEADING_LANGUAGE_TOKENS, "")
    .trim();
}

// Lines and the runs of line feeds between them, in order ("a\n\nb" gives a, \n\n, b).
export function splitLines(text: string): string[] {
  return text.split(LINE_FEED_RUNS);
}

// One per pipeline creation: the mean progress of every file the library has reported.
export function progressTracker(progress: Progress): (update: ProgressUpdate) => void {
  const fractions = new Map<string, number>();
  return (update) => {
    if (!update || !update.file) return;
    const file = String(update.file);
    if (update.status === "progress" && typeof update.progress === "number" && Number.isFinite(update.progress)) {
      fractions.set(file, Math.min(1, Math.max(0, update.progress / 100)));
    } else if (update.status === "done") {
      fractions.set(file, 1);
    } else {
      return;
    }
    if (!progress || fractions.size === 0) return;
    let sum = 0;
    for (const fraction of fractions.values()) sum += fraction;
    progress(sum / fractions.size);
  };
}

// The multilingual model's own pattern takes its tokens with a global flag (which makes
// test() remember where it stopped); the pattern here takes a single leading token.
export function prepareMultilingualTokenizer(tokenizer: LibraryTokenizer): void {
  tokenizer.languageRegex = /^(>>\w+<<)\s*/;
  const codes = Array.isArray(tokenizer.supported_language_codes) ? tokenizer.supported_language_codes : [];
  for (const code of EN_MUL_CODE.values()) {
    const token = ">>" + code + "<<";
    if (!codes.includes(token)) codes.push(token);
  }
  tokenizer.supported_language_codes = codes;
}

function vocabularyId(vocabulary: Map<string, number> | Record<string, number>, token: string): number | undefined {
  const id =
    vocabulary instanceof Map
      ? vocabulary.get(token)
      : Object.prototype.hasOwnProperty.call(vocabulary, token)
        ? vocabulary[token]
        : undefined;
  return typeof id === "number" ? id : undefined;
}

export function configureEnvironment(env: LibraryEnvironment): void {
  // Models come from the hub only and stay in the browser's cache.
  env.allowLocalModels = false;
  env.useBrowserCache = true;
  const wasm = env.backends?.onnx?.wasm;
  if (wasm) wasm.numThreads = 1;
}

// Hands the page a new monitor at once; the returned function reports a fraction on it.
function startMonitor(callback: (monitor: EventTarget) => void): (fraction: number) => void {
  const monitor = new EventTarget();
  callback(monitor);
  return (fraction) => {
    const event = new Event("downloadprogress");
    Object.defineProperty(event, "loaded", { value: fraction, enumerable: true });
    monitor.dispatchEvent(event);
  };
}

// `importLibrary` yields the library module once it has passed its integrity check.
export function createTranslatorApi(importLibrary: () => Promise<TranslationLibrary>): TranslatorApi {
  let library: Promise<TranslationLibrary> | null = null;
  const pipes = new Map<string, Promise<TranslationPipeline>>();

  // Loaded once per page; a failure is kept, never retried.
  function loadTransformers(): Promise<TranslationLibrary> {
    library ??= importLibrary().then((loaded) => {
      configureEnvironment(loaded.env);
      return loaded;
    });
    return library;
  }

  function loadPipe(lib: TranslationLibrary, model: string, progress: Progress): Promise<TranslationPipeline> {
    const cached = pipes.get(model);
    if (cached) {
      progress?.(1);
      return cached;
    }
    const created = lib
      .pipeline("translation", model, { dtype: "q8", device: "wasm", progress_callback: progressTracker(progress) })
      .then((pipe) => {
        if (model === EN_MUL_ID) prepareMultilingualTokenizer(pipe.tokenizer);
        return pipe;
      });
    pipes.set(model, created);
    // A failed load is forgotten so that the next request tries again.
    created.catch(() => {
      if (pipes.get(model) === created) pipes.delete(model);
    });
    return created;
  }

  async function runModel(lib: TranslationLibrary, model: string, line: string): Promise<string> {
    const pipe = await loadPipe(lib, model, null);
    const output = (await pipe(line, { max_new_tokens: MAX_NEW_TOKENS, num_beams: NUM_BEAMS })) as
      | { translation_text?: unknown }[]
      | undefined;
    return cleanTranslation(output?.[0]?.translation_text);
  }

  async function runMultilingual(lib: TranslationLibrary, code: string, line: string): Promise<string> {
    const pipe = await loadPipe(lib, EN_MUL_ID, null);
    const tokenizer = pipe.tokenizer;
    const tokens = tokenizer._encode_text(">>" + code + "<< " + line);
    if (!tokens || tokens.length === 0) throw new Error("Could not encode text for translation");
    const vocabulary = tokenizer.get_vocab();
    const ids = tokens.map((token) => {
      const id = vocabularyId(vocabulary, token);
      if (id === undefined) throw new Error("Missing translation token " + token);
      return BigInt(id);
    });
    const dims = [1, ids.length];
    const output = await pipe.model.generate({
      input_ids: new lib.Tensor("int64", BigInt64Array.from(ids), dims),
      attention_mask: new lib.Tensor("int64", new BigInt64Array(ids.length).fill(1n), dims),
      max_new_tokens: MAX_NEW_TOKENS,
      num_beams: NUM_BEAMS,
    });
    return cleanTranslation(tokenizer.batch_decode(output, { skip_special_tokens: true })[0]);
  }

  async function toEnglish(lib: TranslationLibrary, source: string, line: string): Promise<string> {
    const model = toEnglishModel(source);
    if (model === undefined) throw new Error("No model for " + source);
    return runModel(lib, model, line);
  }

  async function fromEnglish(lib: TranslationLibrary, target: string, line: string): Promise<string> {
    const model = fromEnglishModel(target);
    if (model === undefined) throw new Error("No model for " + target);
    if (model === EN_MUL_ID) return runMultilingual(lib, EN_MUL_CODE.get(target) as string, line);
    return runModel(lib, model, line);
  }

  async function translateLine(lib: TranslationLibrary, source: string, target: string, line: string) {
    if (source !== "en" && target !== "en") return fromEnglish(lib, target, await toEnglish(lib, source, line));
    if (source === "en") return fromEnglish(lib, target, line);
    return toEnglish(lib, source, line);
  }

  function makeTranslator(lib: TranslationLibrary, source: string, target: string, createSignal?: AbortSignal) {
    const translator: PageTranslator = {
      async translate(text: unknown, options?: TranslateOptions): Promise<string> {
        const signal = options?.signal ?? createSignal;
        throwIfAborted(signal);
        const pieces = splitLines(text === undefined || text === null ? "" : String(text));
        let result = "";
        for (const piece of pieces) {
          throwIfAborted(signal);
          result += piece.trim() === "" ? piece : await translateLine(lib, source, target, piece);
        }
        return result;
      },
      // The pipelines stay cached for the page's other translators.
      destroy(): void {},
    };
    return translator;
  }

  async function availability(options?: AvailabilityOptions): Promise<"downloadable" | "unavailable"> {
    const source = languageCode(options?.sourceLanguage);
    const target = languageCode(options?.targetLanguage);
    return pairSupported(source, target) ? "downloadable" : "unavailable";
  }

  async function create(options?: CreateOptions): Promise<PageTranslator> {
    const source = languageCode(options?.sourceLanguage);
    const target = languageCode(options?.targetLanguage);
    if (!pairSupported(source, target)) throw new DOMException("Unsupported language pair", "NotSupportedError");
    const signal = options?.signal;
    throwIfAborted(signal);
    const monitor = options?.monitor;
    const report = typeof monitor === "function" ? startMonitor(monitor as (monitor: EventTarget) => void) : null;
    const models = modelsFor(source, target);
    const lib = await loadTransformers();
    for (const [index, model] of models.entries()) {
      throwIfAborted(signal);
      const progress: Progress = report && ((fraction) => report((index + fraction) / models.length));
      await loadPipe(lib, model, progress);
    }
    return makeTranslator(lib, source, target, signal);
  }

  return { availability, create };
}
