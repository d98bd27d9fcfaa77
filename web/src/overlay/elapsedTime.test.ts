import { expect, it } from 'vitest';
import { formatElapsed } from './elapsedTime';

it.each([
  [0, '0:00'],
  [9, '0:09'],
  [59, '0:59'],
  [60, '1:00'],
  [605, '10:05'],
  [3600, '60:00'],
])('%i seconds read %s', (seconds, text) => {
  expect(formatElapsed(seconds)).toBe(text);
});
