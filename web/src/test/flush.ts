import { act } from '@testing-library/react';
import { vi } from 'vitest';

/** Fakes the clocks the views use; setImmediate stays real because jsdom reads blobs with it. */
export function useFakeClock(): void {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
}

const realTick = () => new Promise<void>((resolve) => setImmediate(resolve));

/** Lets fake time pass and every answer chain settle, inside React's act. */
export async function flush(ms = 0): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    for (let i = 0; i < 5; i++) {
      for (let j = 0; j < 20; j++) await Promise.resolve();
      await realTick();
    }
  });
}
