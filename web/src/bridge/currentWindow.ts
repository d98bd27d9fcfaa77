import { invoke } from './invoke';

export interface AppWindow {
  hide(): Promise<void>;
  /** Moves the page's own window; x and y are physical pixels. */
  setPosition(x: number, y: number): Promise<void>;
}

const currentWindow: AppWindow = {
  hide: () => invoke<void>('plugin:window|hide'),
  setPosition: (x, y) => invoke<void>('plugin:window|set_position', { x: Math.round(x), y: Math.round(y) }),
};

/** The window that shows this page; the native side knows it from the calling view. */
export function getCurrentWindow(): AppWindow {
  return currentWindow;
}
