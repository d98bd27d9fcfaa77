/**
 * True when the program loaded this page again after its web process ended: the windows stand
 * and show as the program holds them, and the page must not set them up as at the program's start.
 */
export function pageRestarted(search: string = window.location.search): boolean {
  return new URLSearchParams(search).get('restarted') === '1';
}
