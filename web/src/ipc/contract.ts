// The page command list (commands.json): every command a page sends to the program, with
// its arguments. The program links the same file and its command table holds exactly these
// commands (src/framework/page_commands.h); here it checks the page's side: the wrappers
// (contract.test.ts) and every call the fake bridges of the tests answer.
import list from "./commands.json";

// string, boolean, number, u32, u32[], string[] or json; a trailing "?" marks an optional
// argument (absent or null).
export type ArgumentType = string;

export interface PageCommand {
  callers: "main" | "product" | "none";
  handler: "table" | "framework";
  // false for a command the main page is granted but does not call.
  wrapped?: boolean;
  args: Record<string, ArgumentType>;
}

export const PAGE_COMMANDS: Readonly<Record<string, PageCommand>> = list.commands as Record<string, PageCommand>;

const U32_MAX = 0xffffffff;

function isU32(value: unknown): boolean {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= U32_MAX;
}

function fits(type: ArgumentType, value: unknown): boolean {
  const optional = type.endsWith("?");
  const base = optional ? type.slice(0, -1) : type;
  if (value === undefined || value === null) return optional;
  switch (base) {
    case "string":
      return typeof value === "string";
    case "boolean":
      return typeof value === "boolean";
    case "number":
      return typeof value === "number" && Number.isFinite(value);
    case "u32":
      return isU32(value);
    case "u32[]":
      return Array.isArray(value) && value.every(isU32);
    case "string[]":
      return Array.isArray(value) && value.every((v) => typeof v === "string");
    default:
      return true; // json
  }
}

// What is wrong with a call of the main page, or null when the list allows it: a listed
// command the main page may call, with exactly the listed arguments, each of its type.
export function callViolation(cmd: string, args: unknown = {}): string | null {
  const command = Object.prototype.hasOwnProperty.call(PAGE_COMMANDS, cmd) ? PAGE_COMMANDS[cmd] : undefined;
  if (!command) return `${cmd} is not in the page command list`;
  if (command.callers !== "main") return `${cmd} is not a command of the main page`;
  const given = (args ?? {}) as Record<string, unknown>;
  for (const key of Object.keys(given)) {
    if (!(key in command.args)) return `${cmd} has no argument ${key}`;
  }
  for (const [key, type] of Object.entries(command.args)) {
    if (!fits(type, given[key])) return `${cmd} takes ${key} as ${type}, not ${JSON.stringify(given[key])}`;
  }
  return null;
}

// A name a test answers must be a listed command.
export function answerViolation(cmd: string): string | null {
  return Object.prototype.hasOwnProperty.call(PAGE_COMMANDS, cmd) ? null : `${cmd} is not in the page command list`;
}
