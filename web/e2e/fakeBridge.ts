// The program's side of the bridge, faked inside the page by an init script. Every
// command is recorded; each answers as the test configured it. Only what the page command
// list allows (src/ipc/commands.json) is answered: a test that answers an unlisted
// command fails at once, and a page call the program would refuse is rejected and thrown
// into the page as an uncaught error, which the tests report.
import type { BrowserContext } from "playwright-core";
import { answerViolation, PAGE_COMMANDS } from "../src/ipc/contract";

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

interface InPageConfig extends FakeBridgeConfig {
  // Argument names of each listed command of the main page (optional ones end in "?").
  commands: Record<string, string[]>;
}

// Installs the fake in every page of `context`.
export async function installFakeBridge(context: BrowserContext, config: FakeBridgeConfig): Promise<void> {
  for (const cmd of Object.keys(config.answers)) {
    const fault = answerViolation(cmd);
    if (fault) throw new Error(`fake bridge: ${fault}`);
  }
  const commands: Record<string, string[]> = {};
  for (const [name, command] of Object.entries(PAGE_COMMANDS)) {
    if (command.callers === "main")
      commands[name] = Object.entries(command.args).map(([key, type]) => (type.endsWith("?") ? `${key}?` : key));
  }
  await context.addInitScript(fakeBridgeScript, { ...config, commands } satisfies InPageConfig);
}

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

// Runs in the page (Playwright passes its source), so it uses nothing from outside.
function fakeBridgeScript(config: InPageConfig): void {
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
  // What the page command list says against the call, or null.
  function fault(cmd: string, args: Record<string, unknown>): string | null {
    const listed = Object.prototype.hasOwnProperty.call(config.commands, cmd) ? config.commands[cmd] : undefined;
    if (!listed) return `${cmd} is not a command of the main page in the page command list`;
    const names = listed.map((n) => n.replace(/\?$/, ""));
    for (const key of Object.keys(args)) if (!names.includes(key)) return `${cmd} has no argument ${key}`;
    for (const name of listed) {
      if (!name.endsWith("?") && (args[name] === undefined || args[name] === null)) return `${cmd} lacks its argument ${name}`;
    }
    return null;
  }
  const ipc = {
    invoke(cmd: string, args: object = {}) {
      const sent = JSON.parse(JSON.stringify(args));
      fake.calls.push({ cmd, args: sent });
      const refused = fault(cmd, sent);
      if (refused) {
        setTimeout(() => {
          throw new Error(`fake bridge: a call the program would refuse: ${refused}`);
        });
        return Promise.reject(`Command ${cmd} refused: ${refused}`);
      }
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
