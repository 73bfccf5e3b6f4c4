// A stand-in for the program's command bridge in unit tests. It answers only what the
// page command list allows (ipc/contract.ts): a test that answers an unlisted command, or
// a page call the program would not take, is a fault the test run reports (setup.ts).
import { answerViolation, callViolation } from "../ipc/contract";
import type { IpcEventHandler, VexaroIpc } from "../ipc/types";

export type Answer = (args: Record<string, unknown>) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeBridge {
  ipc: VexaroIpc;
  // Every command in the order sent; listening shows as "listen <event>".
  calls: Call[];
  answers: Record<string, Answer>;
  emit(event: string, payload: unknown): void;
  listening(event: string): number;
  names(): string[];
  count(cmd: string): number;
}

// Calls and answers that disagree with the page command list since the last check.
export const contractViolations: string[] = [];

function checkedAnswers(answers: Record<string, Answer>): Record<string, Answer> {
  for (const cmd of Object.keys(answers)) {
    const fault = answerViolation(cmd);
    if (fault) throw new Error(`fake bridge: ${fault}`);
  }
  return new Proxy(answers, {
    set(target, cmd, answer) {
      const fault = typeof cmd === "string" ? answerViolation(cmd) : null;
      if (fault) throw new Error(`fake bridge: ${fault}`);
      return Reflect.set(target, cmd, answer);
    },
  });
}

export function installFakeBridge(answers: Record<string, Answer> = {}): FakeBridge {
  answers = checkedAnswers(answers);
  const calls: Call[] = [];
  const handlers = new Map<string, Map<number, IpcEventHandler>>();
  let nextId = 1;
  const bridge: FakeBridge = {
    calls,
    answers,
    ipc: {
      invoke(cmd, args = {}) {
        calls.push({ cmd, args: args as Record<string, unknown> });
        const fault = callViolation(cmd, args);
        if (fault) {
          contractViolations.push(fault);
          return Promise.reject(`Command ${cmd} refused by the page command list: ${fault}`);
        }
        const answer = bridge.answers[cmd];
        if (!answer) return Promise.reject(`Command ${cmd} not found`);
        try {
          return Promise.resolve(answer(args as Record<string, unknown>));
        } catch (error) {
          return Promise.reject(error);
        }
      },
      listen(event, handler) {
        const id = nextId++;
        calls.push({ cmd: `listen ${event}`, args: {} });
        if (!handlers.has(event)) handlers.set(event, new Map());
        handlers.get(event)!.set(id, handler);
        return Promise.resolve(() => {
          calls.push({ cmd: `unlisten ${event}`, args: {} });
          handlers.get(event)?.delete(id);
        });
      },
      unlisten(event, id) {
        handlers.get(event)?.delete(id);
        return Promise.resolve();
      },
    },
    emit(event, payload) {
      for (const [id, handler] of [...(handlers.get(event) ?? [])]) handler({ event, id, payload });
    },
    listening: (event) => handlers.get(event)?.size ?? 0,
    names: () => calls.map((c) => c.cmd),
    count: (cmd) => calls.filter((c) => c.cmd === cmd).length,
  };
  window.__VEXARO_IPC__ = bridge.ipc;
  return bridge;
}

export function removeFakeBridge(): void {
  delete window.__VEXARO_IPC__;
}

// A promise with its settle functions, to answer a command when a test says so.
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
