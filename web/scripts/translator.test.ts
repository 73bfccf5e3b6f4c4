// @vitest-environment node
// The translation API against a fake library: which pairs it offers, what it loads and
// reports while loading, how it translates text line by line, and how it fails.
import { describe, expect, it } from "vitest";
import {
  createTranslatorApi,
  type LibraryTokenizer,
  type PipelineOptions,
  type TranslationLibrary,
  type TranslationPipeline,
} from "./lib/translator/api";

interface FakeTensor {
  type: string;
  data: BigInt64Array;
  dims: number[];
}

interface Fake {
  library: TranslationLibrary;
  imports: number;
  created: string[];
  pipelineOptions: Omit<PipelineOptions, "progress_callback">[];
  runs: { model: string; text: string; options: unknown }[];
  generated: Record<string, unknown>[];
  tokenizer: LibraryTokenizer;
  // Progress updates each pipeline creation reports, by model; hooks run after each one.
  updates: Map<string, object[]>;
  afterUpdate: (model: string) => void;
  failNext: Set<string>;
  loading: string | null;
}

function fakeLibrary(importError?: Error): { fake: Fake; api: ReturnType<typeof createTranslatorApi> } {
  const vocabulary = new Map([
    [">>por<<", 5],
    ["▁Hello", 7],
    ["▁world", 8],
  ]);
  const tokenizer: LibraryTokenizer = {
    supported_language_codes: [">>fra<<", ">>por<<"],
    _encode_text: (text) => (text.trim() === "" ? [] : text.split(" ").map((word, i) => (i === 0 ? word : "▁" + word))),
    get_vocab: () => vocabulary,
    batch_decode: () => [">>por<<  Olá mundo  "],
  };
  const fake: Fake = {
    imports: 0,
    created: [],
    pipelineOptions: [],
    runs: [],
    generated: [],
    tokenizer,
    updates: new Map(),
    afterUpdate: () => {},
    failNext: new Set(),
    loading: null,
    library: {
      env: { backends: { onnx: { wasm: {} } } },
      Tensor: class {
        constructor(
          public type: string,
          public data: BigInt64Array,
          public dims: number[],
        ) {}
      } as unknown as TranslationLibrary["Tensor"],
      async pipeline(_task, model, { progress_callback, ...options }) {
        fake.created.push(model);
        fake.pipelineOptions.push(options);
        fake.loading = model;
        for (const update of fake.updates.get(model) ?? [{ status: "done", file: "model.onnx" }]) {
          progress_callback(update);
          fake.afterUpdate(model);
          await Promise.resolve();
        }
        fake.loading = null;
        if (fake.failNext.delete(model)) throw new Error("download of " + model + " failed");
        const pipe = async (text: string, runOptions: unknown) => {
          fake.runs.push({ model, text, options: runOptions });
          return [{ translation_text: `  >>xx<< [${model.split("/")[1]}: ${text.trim()}]  ` }];
        };
        return Object.assign(pipe, {
          tokenizer,
          model: {
            async generate(inputs: Record<string, unknown>) {
              fake.generated.push(inputs);
              return [[1, 2, 3]];
            },
          },
        }) as TranslationPipeline;
      },
    },
  };
  const api = createTranslatorApi(async () => {
    fake.imports++;
    if (importError) throw importError;
    return fake.library;
  });
  return { fake, api };
}

// Records every progress event on the monitor, with the model the fake was loading then.
function progressEvents(fake?: Fake) {
  const seen: { loaded: number; loading: string | null }[] = [];
  return {
    seen,
    monitor(target: EventTarget) {
      target.addEventListener("downloadprogress", (event) => {
        seen.push({ loaded: (event as Event & { loaded: number }).loaded, loading: fake?.loading ?? null });
      });
    },
  };
}

const DE_EN = "Xenova/opus-mt-de-en";
const EN_FR = "Xenova/opus-mt-en-fr";
const EN_MUL = "Xenova/opus-mt-en-mul";

describe("availability", () => {
  const cases: [source: unknown, target: unknown, answer: string][] = [
    ["en", "en", "unavailable"],
    ["", "de", "unavailable"],
    [undefined, "de", "unavailable"],
    ["ko", "en", "downloadable"],
    ["en", "ko", "unavailable"],
    ["pt-BR", "de-AT", "downloadable"],
    ["en", "el", "downloadable"],
    ["el", "en", "unavailable"],
    ["ja", "zh", "downloadable"],
    ["constructor", "en", "unavailable"],
    ["en", "__proto__", "unavailable"],
  ];
  it.each(cases)("%s to %s is %s, loading nothing", async (sourceLanguage, targetLanguage, answer) => {
    const { fake, api } = fakeLibrary();
    expect(await api.availability({ sourceLanguage, targetLanguage })).toBe(answer);
    expect(fake.imports).toBe(0);
  });
});

describe("create", () => {
  it("configures the library once it is imported", async () => {
    const { fake, api } = fakeLibrary();
    await api.create({ sourceLanguage: "de", targetLanguage: "en" });
    expect(fake.library.env).toMatchObject({
      allowLocalModels: false,
      useBrowserCache: true,
      backends: { onnx: { wasm: { numThreads: 1 } } },
    });
  });

  it("loads the models of a pair in order and reports each one's share of the progress", async () => {
    const { fake, api } = fakeLibrary();
    const progress = progressEvents(fake);
    fake.updates.set(DE_EN, [
      { status: "initiate", file: "config.json" },
      { status: "progress", file: "encoder.onnx", progress: 0 },
      { status: "progress", progress: 30 },
      { status: "progress", file: "encoder.onnx", progress: 50 },
      { status: "progress", file: "decoder.onnx", progress: 20 },
      { status: "done", file: "encoder.onnx" },
      { status: "done", file: "decoder.onnx" },
    ]);
    fake.updates.set(EN_FR, [
      { status: "progress", file: "model.onnx", progress: 40 },
      { status: "done", file: "model.onnx" },
    ]);
    let monitorCalledBeforeLoading = false;
    await api.create({
      sourceLanguage: "de",
      targetLanguage: "fr",
      monitor: (target: EventTarget) => {
        monitorCalledBeforeLoading = fake.imports === 0;
        progress.monitor(target);
      },
    });
    expect(monitorCalledBeforeLoading).toBe(true);
    expect(fake.created).toEqual([DE_EN, EN_FR]);
    expect(fake.pipelineOptions).toEqual([
      { dtype: "q8", device: "wasm" },
      { dtype: "q8", device: "wasm" },
    ]);
    // The first model fills 0 to 0.5, the second 0.5 to 1; a file that starts late
    // lowers the mean of its model.
    expect(progress.seen.map((e) => e.loaded)).toEqual([0, 0.25, 0.175, 0.3, 0.5, 0.7, 1]);
    for (const { loaded, loading } of progress.seen) {
      if (loading === DE_EN) expect(loaded).toBeLessThanOrEqual(0.5);
      if (loading === EN_FR) expect(loaded).toBeGreaterThanOrEqual(0.5);
    }
  });

  it("reports cached models at once", async () => {
    const { fake, api } = fakeLibrary();
    await api.create({ sourceLanguage: "de", targetLanguage: "fr" });
    const progress = progressEvents();
    await api.create({ sourceLanguage: "de", targetLanguage: "fr", monitor: progress.monitor });
    expect(progress.seen.map((e) => e.loaded)).toEqual([0.5, 1]);
    expect(fake.created).toEqual([DE_EN, EN_FR]);
  });

  it("refuses unsupported pairs and aborted signals before loading anything", async () => {
    const { fake, api } = fakeLibrary();
    await expect(api.create({ sourceLanguage: "en", targetLanguage: "ko" })).rejects.toMatchObject({
      name: "NotSupportedError",
      message: "Unsupported language pair",
    });
    const aborted = AbortSignal.abort();
    let monitored = false;
    await expect(
      api.create({ sourceLanguage: "de", targetLanguage: "en", signal: aborted, monitor: () => (monitored = true) }),
    ).rejects.toMatchObject({ name: "AbortError", message: "Aborted" });
    expect(monitored).toBe(false);
    expect(fake.imports).toBe(0);
  });

  it("stops between models when the signal aborts", async () => {
    const { fake, api } = fakeLibrary();
    const controller = new AbortController();
    fake.afterUpdate = (model) => {
      if (model === DE_EN) controller.abort();
    };
    await expect(api.create({ sourceLanguage: "de", targetLanguage: "fr", signal: controller.signal })).rejects.toMatchObject({
      name: "AbortError",
    });
    expect(fake.created).toEqual([DE_EN]);
  });

  it("passes a failed library load on and never retries it", async () => {
    const failure = new Error("library unavailable");
    const { fake, api } = fakeLibrary(failure);
    await expect(api.create({ sourceLanguage: "de", targetLanguage: "en" })).rejects.toBe(failure);
    await expect(api.create({ sourceLanguage: "de", targetLanguage: "en" })).rejects.toBe(failure);
    expect(fake.imports).toBe(1);
  });

  it("passes a failed model load on and retries it on the next request", async () => {
    const { fake, api } = fakeLibrary();
    fake.failNext.add(DE_EN);
    await expect(api.create({ sourceLanguage: "de", targetLanguage: "en" })).rejects.toThrow("download of " + DE_EN + " failed");
    await api.create({ sourceLanguage: "de", targetLanguage: "en" });
    expect(fake.created).toEqual([DE_EN, DE_EN]);
  });
});

describe("translate", () => {
  it("translates line by line, keeping line-feed runs and blank pieces", async () => {
    const { fake, api } = fakeLibrary();
    const translator = await api.create({ sourceLanguage: "de", targetLanguage: "en" });
    expect(await translator.translate("Guten Tag\n\n   Welt\r\n  \nEnde")).toBe(
      "[opus-mt-de-en: Guten Tag]\n\n[opus-mt-de-en: Welt]\n  \n[opus-mt-de-en: Ende]",
    );
    expect(fake.runs.map((r) => r.text)).toEqual(["Guten Tag", "   Welt\r", "Ende"]);
    expect(fake.runs[0].options).toEqual({ max_new_tokens: 256, num_beams: 1 });
    expect(await translator.translate("")).toBe("");
    expect(await translator.translate(undefined)).toBe("");
  });

  it("goes through English between two other languages", async () => {
    const { fake, api } = fakeLibrary();
    const translator = await api.create({ sourceLanguage: "de", targetLanguage: "fr" });
    expect(await translator.translate("Hallo")).toBe("[opus-mt-en-fr: [opus-mt-de-en: Hallo]]");
    expect(fake.runs.map((r) => r.model)).toEqual([DE_EN, EN_FR]);
  });

  it("uses the multilingual model with its target token", async () => {
    const { fake, api } = fakeLibrary();
    const translator = await api.create({ sourceLanguage: "en", targetLanguage: "pt-BR" });
    expect(fake.created).toEqual([EN_MUL]);
    expect(fake.tokenizer.languageRegex?.flags).toBe("");
    expect(fake.tokenizer.languageRegex?.exec(">>por<< Hello")?.[1]).toBe(">>por<<");
    expect(fake.tokenizer.supported_language_codes).toEqual([">>fra<<", ">>por<<", ">>ell<<", ">>pol<<", ">>tur<<"]);

    expect(await translator.translate("Hello world")).toBe("Olá mundo");
    const [inputs] = fake.generated;
    const ids = inputs.input_ids as FakeTensor;
    const mask = inputs.attention_mask as FakeTensor;
    expect(ids).toMatchObject({ type: "int64", dims: [1, 3] });
    expect([...ids.data]).toEqual([5n, 7n, 8n]);
    expect(mask).toMatchObject({ type: "int64", dims: [1, 3] });
    expect([...mask.data]).toEqual([1n, 1n, 1n]);
    expect(inputs).toMatchObject({ max_new_tokens: 256, num_beams: 1 });
  });

  it("fails with the multilingual path's own errors", async () => {
    const { fake, api } = fakeLibrary();
    const translator = await api.create({ sourceLanguage: "en", targetLanguage: "pt" });
    await expect(translator.translate("Hello moon")).rejects.toThrow(/^Missing translation token ▁moon$/);
    fake.tokenizer._encode_text = () => [];
    await expect(translator.translate("Hello")).rejects.toThrow(/^Could not encode text for translation$/);
  });

  it("stops when the signal aborts, before the first piece or between pieces", async () => {
    const { fake, api } = fakeLibrary();
    const controller = new AbortController();
    const translator = await api.create({ sourceLanguage: "de", targetLanguage: "en", signal: controller.signal });
    await expect(translator.translate("a", { signal: AbortSignal.abort() })).rejects.toMatchObject({ name: "AbortError" });
    expect(fake.runs).toEqual([]);

    const perCall = new AbortController();
    const running = translator.translate("eins\nzwei", { signal: perCall.signal });
    perCall.abort();
    await expect(running).rejects.toMatchObject({ name: "AbortError" });
    expect(fake.runs.map((r) => r.text)).toEqual(["eins"]);

    controller.abort();
    await expect(translator.translate("drei")).rejects.toMatchObject({ name: "AbortError" });
  });
});
