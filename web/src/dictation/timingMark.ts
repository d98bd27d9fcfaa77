/**
 * A step of a dictation reached, with the wall clock in milliseconds, so the console (which the
 * program's debug output carries) can be lined up with the program's own log.
 */
export function timingMark(step: string): void {
  console.log(`⏱️ [timing] ${step} at ${Date.now()}`);
}
