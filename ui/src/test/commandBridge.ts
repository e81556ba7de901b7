import { vi } from "vitest";
import { invoke } from "../shared/invoke";

export type CommandHandler = (args: Record<string, unknown>) => unknown;

/**
 * Answers the mocked `invoke` from a table of command handlers. A handler that
 * throws a text rejects with that text, as the back end does; an unknown
 * command rejects like the dispatcher.
 */
export function routeCommands(handlers: Record<string, CommandHandler>) {
  vi.mocked(invoke).mockImplementation(async (cmd: string, args: unknown = {}) => {
    const handler = handlers[cmd];
    if (!handler) throw `Command ${cmd} not found`;
    return handler(args as Record<string, unknown>) as never;
  });
}

/** Names of the commands the mocked `invoke` received, in order. */
export function commandNames(): string[] {
  return vi.mocked(invoke).mock.calls.map((c) => c[0]);
}
