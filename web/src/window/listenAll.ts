import { listen, type BridgeEvent, type UnlistenFn } from '../bridge';

export interface Subscription {
  event: string;
  handler: (event: BridgeEvent<unknown>) => void;
}

/**
 * Registers the listeners one after another and stops at the first refusal (which rejects).
 * Listeners that arrive after `isCancelled()` turned true are removed at once.
 */
export async function listenAll(subs: Subscription[], held: UnlistenFn[], isCancelled: () => boolean): Promise<void> {
  for (const { event, handler } of subs) {
    const unlisten = await listen(event, handler);
    if (isCancelled()) {
      unlisten();
      return;
    }
    held.push(unlisten);
  }
}
