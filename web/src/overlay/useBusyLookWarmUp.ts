import { useEffect, useState } from 'react';

/**
 * Whether the microphone button's busy look is to be painted now, once, hidden beneath the button.
 *
 * Without a GPU (a virtual machine, a remote desktop, Xvfb) the engine's software renderer compiles
 * a drawing program the first time it paints a kind of thing: the busy look, first painted at the
 * click that ends the first recording, held the page's thread there for 40–60 ms while the
 * recording was on its way to the program. Painted once after the overlay's own first paint, it
 * takes that time at start instead; then it goes, so nothing more is painted for it. Frames only
 * come while the overlay is shown: a hidden overlay warms up when it first shows.
 */
export function useBusyLookWarmUp(): boolean {
  const [stage, setStage] = useState<'waiting' | 'painting' | 'done'>('waiting');

  useEffect(() => {
    if (stage === 'done') return;
    // Two frames: the first ends the frame being drawn (the overlay's own first paint when
    // waiting), the second comes after the next paint (the busy look's, when painting).
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => setStage(stage === 'waiting' ? 'painting' : 'done'));
    });
    return () => cancelAnimationFrame(frame);
  }, [stage]);

  return stage === 'painting';
}
