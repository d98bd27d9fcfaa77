import { act, render } from '@testing-library/react';
import { beforeEach, expect, it } from 'vitest';
import { fake } from '../test/fakeBridge';
import { flush, useFakeClock } from '../test/flush';
import { RecordingStatusWindow } from './RecordingStatusWindow';

let hidden = false;

function setHidden(value: boolean) {
  hidden = value;
  act(() => {
    document.dispatchEvent(new Event('visibilitychange'));
  });
}

beforeEach(() => {
  useFakeClock();
  hidden = true;
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
});

const polls = () => fake.callsOf('get_recording_status').length;
const shown = () => document.querySelector('.status-text')!.textContent;

it('polls only while visible, at once and then every 200 ms', async () => {
  let status = '';
  fake.on('get_recording_status', () => status);
  render(<RecordingStatusWindow />);
  await flush(1000);
  expect(polls()).toBe(0);
  expect(shown()).toBe('Snimanje u toku...');

  setHidden(false);
  await flush();
  expect(polls()).toBe(1);
  await flush(400);
  expect(polls()).toBe(3);

  setHidden(true);
  await flush(1000);
  expect(polls()).toBe(3);
});

it('shows new non-empty texts, keeps the last one when the text empties, and survives failures', async () => {
  const answers: (string | Error)[] = ['Obrada...', 'Obrada...', '', 'boom', 'Gotovo!'];
  fake.on('get_recording_status', () => {
    const next = answers.shift() ?? '';
    if (next === 'boom') throw new Error('Failed to lock status');
    return next;
  });
  render(<RecordingStatusWindow />);
  setHidden(false);
  await flush();
  expect(shown()).toBe('Obrada...');
  await flush(200);
  await flush(200);
  expect(shown()).toBe('Obrada...');
  await flush(200);
  await flush(200);
  expect(shown()).toBe('Gotovo!');
});
