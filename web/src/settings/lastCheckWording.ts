/** How long ago the last update check was, as the about page words it. */
export function lastCheckWording(checkedAt: Date, now: Date): string {
  const minutes = Math.floor((now.getTime() - checkedAt.getTime()) / 60_000);
  if (minutes < 1) return 'upravo sada';
  if (minutes < 60) return `pre ${minutes} min`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `pre ${hours} h`;
  return checkedAt.toLocaleString('sr-RS', {
    day: '2-digit',
    month: '2-digit',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}
