// The program's side of the bridge, faked inside the page by an init script. Every
// command is recorded; each answers as the test configured it.

// One answer: a value, an error text, optionally after a delay, or held until the test
// releases it. A list answers call after call; its last entry repeats.
export interface AnswerSpec {
  value?: unknown;
  error?: string;
  delay?: number;
  hold?: boolean;
}

export interface FakeBridgeConfig {
  answers: Record<string, AnswerSpec | AnswerSpec[]>;
  storage: Record<string, string>;
}

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

// Runs in the page (Playwright passes its source), so it uses nothing from outside.
export function fakeBridgeScript(config: FakeBridgeConfig): void {
  // The program gives the bridge to the top frame only.
  if (window !== window.top) return;
  for (const [key, value] of Object.entries(config.storage)) window.localStorage.setItem(key, value);
  type Settle = { resolve: (v: unknown) => void; reject: (e: unknown) => void };
  const handlers = new Map<string, Map<number, (message: unknown) => void>>();
  let nextId = 1;
  const fake = {
    calls: [] as { cmd: string; args: unknown }[],
    answers: config.answers,
    held: {} as Record<string, Settle[]>,
    emit(event: string, payload: unknown) {
      for (const [id, handler] of [...(handlers.get(event) ?? [])]) handler({ event, id, payload });
    },
    release(cmd: string, index: number, spec: AnswerSpec) {
      answer(spec, fake.held[cmd][index]);
    },
  };
  function answer(spec: AnswerSpec, settle: Settle) {
    const go = () => (spec.error !== undefined ? settle.reject(spec.error) : settle.resolve(spec.value ?? null));
    if (spec.delay) setTimeout(go, spec.delay);
    else go();
  }
  function nextAnswer(cmd: string): AnswerSpec | undefined {
    const configured = fake.answers[cmd];
    if (!Array.isArray(configured)) return configured;
    return configured.length > 1 ? configured.shift() : configured[0];
  }
  const ipc = {
    invoke(cmd: string, args: object = {}) {
      fake.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      return new Promise((resolve, reject) => {
        const spec = nextAnswer(cmd);
        if (!spec) reject(`Command ${cmd} not found`);
        else if (spec.hold) (fake.held[cmd] ??= []).push({ resolve, reject });
        else answer(spec, { resolve, reject });
      });
    },
    listen(event: string, handler: (message: unknown) => void) {
      const id = nextId++;
      fake.calls.push({ cmd: `listen ${event}`, args: {} });
      if (!handlers.has(event)) handlers.set(event, new Map());
      handlers.get(event)!.set(id, handler);
      return Promise.resolve(() => {
        fake.calls.push({ cmd: `unlisten ${event}`, args: {} });
        handlers.get(event)?.delete(id);
      });
    },
    unlisten(event: string, id: number) {
      handlers.get(event)?.delete(id);
      return Promise.resolve();
    },
  };
  Object.defineProperty(window, "__VEXARO_IPC__", { value: Object.freeze(ipc) });
  Object.defineProperty(window, "__fake", { value: fake });
}
