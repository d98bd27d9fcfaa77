import { act, fireEvent, render } from '@testing-library/react';
import { expect, it } from 'vitest';
import { fake } from '../test/fakeBridge';
import { HelpWindow } from './HelpWindow';

it.each([
  ['hides, then tells the overlay', () => {}, ['hide_help_window', 'emit_help_window_closed']],
  ['tells nobody when hiding fails', () => fake.fail('hide_help_window', 'Help window not found'), ['hide_help_window']],
])('close button %s', async (_n, arrange, calls) => {
  arrange();
  const { container } = render(<HelpWindow />);
  expect(container.querySelector('.help-content h3')!.textContent).toBe('Velmora');
  fireEvent.click(container.querySelector('.help-close-button')!);
  await act(async () => {});
  expect(fake.names()).toEqual(calls);
});
