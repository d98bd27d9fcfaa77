import { getChannel } from './channel';
import { invoke } from './invoke';

export interface BridgeEvent<T> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

/**
 * Subscribes to a native event. The native side must accept the subscription first
 * (windows without the grant refuse it), so the handler is registered only once it answers.
 */
export async function listen<T = unknown>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn> {
  const id = await invoke<number>('plugin:event|listen', { event });
  const channel = getChannel();
  const key = channel.addListener({ event, handler: handler as (e: BridgeEvent<unknown>) => void });
  return () => {
    if (!channel.removeListener(key)) return;
    invoke('plugin:event|unlisten', { event, id }).catch((e) => {
      console.error('❌ [bridge] Failed to unlisten:', event, e);
    });
  };
}
