/**
 * A step of a dictation reached, with the wall clock in milliseconds, so the page's console can be
 * lined up with the program's own log. (WebKitGTK does not hand the console to the program's
 * output, not even with its write-to-stdout setting; the benches time the page by the calls that
 * reach the native side.)
 */
export function timingMark(step: string): void {
  console.log(`⏱️ [timing] ${step} at ${Date.now()}`);
}
