import { useCallback, type MouseEvent as ReactMouseEvent } from 'react';
import type { AppWindow } from '../bridge';

export interface DragOptions {
  /** Presses on or inside these elements never start a drag. */
  ignoreSelector: string;
  /** Keep the press from reaching the page (default action and propagation). */
  isolatePress?: boolean;
  onMoveError: (error: unknown) => void;
}

/**
 * Moves the page's own window with the pointer. Screen coordinates are CSS pixels, the shell
 * wants physical ones; moves are coalesced to one per animation frame so a fast drag does not
 * queue a backlog of window operations.
 */
export function useWindowDrag(win: AppWindow | null, { ignoreSelector, isolatePress, onMoveError }: DragOptions) {
  return useCallback(
    (press: ReactMouseEvent<HTMLElement>) => {
      if (!win) return;
      if (press.target instanceof Element && press.target.closest(ignoreSelector)) return;
      if (isolatePress) {
        press.preventDefault();
        press.stopPropagation();
      }
      const bar = press.currentTarget.getBoundingClientRect();
      const offsetX = press.clientX - bar.left;
      const offsetY = press.clientY - bar.top;
      let frame = 0;
      let next: { x: number; y: number } | null = null;

      const flush = () => {
        frame = 0;
        if (!next) return;
        const { x, y } = next;
        next = null;
        win.setPosition(x, y).catch(onMoveError);
      };
      const onMove = (move: MouseEvent) => {
        const scale = window.devicePixelRatio || 1;
        next = { x: Math.round((move.screenX - offsetX) * scale), y: Math.round((move.screenY - offsetY) * scale) };
        if (!frame) frame = requestAnimationFrame(flush);
      };
      const onUp = () => {
        document.removeEventListener('mousemove', onMove);
        document.removeEventListener('mouseup', onUp);
      };
      document.addEventListener('mousemove', onMove);
      document.addEventListener('mouseup', onUp);
    },
    [win, ignoreSelector, isolatePress, onMoveError],
  );
}
