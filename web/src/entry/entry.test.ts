import { describe, expect, it } from 'vitest';
import { chooseView } from './chooseView';
import { suppressContextMenu } from './suppressContextMenu';

describe('chooseView', () => {
  it.each([
    ['', 'overlay', 'window-overlay'],
    ['?window=', 'overlay', 'window-overlay'],
    ['?window=help', 'help', 'window-help'],
    ['?window=recording-status', 'recording-status', 'window-recording-status'],
    ['?window=settings', 'settings', 'window-settings'],
    ['?window=Help', 'overlay', 'window-Help'],
    ['?window=other', 'overlay', 'window-other'],
  ])('%s', (search, view, bodyClass) => {
    expect(chooseView(search)).toEqual({ view, bodyClass });
  });
});

it('cancels every context menu once the document is loaded', () => {
  const doc = document.implementation.createHTMLDocument('x');
  suppressContextMenu(doc);
  doc.dispatchEvent(new Event('DOMContentLoaded'));
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
  doc.body.appendChild(doc.createElement('textarea')).dispatchEvent(event);
  expect(event.defaultPrevented).toBe(true);
});
