export type ViewName = 'help' | 'recording-status' | 'settings' | 'overlay';

export interface ViewChoice {
  view: ViewName;
  bodyClass: string;
}

/** Picks the view from the page address's `window` parameter (exact, case-sensitive). */
export function chooseView(search: string): ViewChoice {
  const value = new URLSearchParams(search).get('window') ?? '';
  const bodyClass = value === '' ? 'window-overlay' : `window-${value}`;
  const view: ViewName = value === 'help' || value === 'recording-status' || value === 'settings' ? value : 'overlay';
  return { view, bodyClass };
}
