import { getChannel } from './channel';

/** Calls a native command; resolves with its JSON answer, rejects with its error text. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return getChannel().request(command, args) as Promise<T>;
}
