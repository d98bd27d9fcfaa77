import { RecordReading } from '../records/recordReading';

export interface UpdateStatus {
  available: boolean;
  current_version: string;
  latest_version: string | null;
  /** The check found an update and already installed it. */
  installed?: boolean;
}

const INSTALLED = /^Update to version (.+) installed successfully$/;

/** Reads the manual check's answer: a text, or a record shaped like UpdateInfo. */
export function updateStatusFromAnswer(
  answer: unknown,
  currentVersion: string,
  reading: RecordReading = new RecordReading(),
): UpdateStatus {
  if (typeof answer === 'string') {
    if (answer.includes('No updates available')) {
      return { available: false, current_version: currentVersion, latest_version: null };
    }
    // The only other text the check answers is its installation report.
    const version = INSTALLED.exec(answer)?.[1] ?? null;
    return { available: true, current_version: currentVersion, latest_version: version, installed: true };
  }
  const info = reading.record(answer, 'update');
  return {
    available: reading.flag(info?.available, 'update.available') === true,
    current_version: reading.text(info?.current_version, 'update.current_version') ?? currentVersion,
    latest_version: reading.text(info?.latest_version, 'update.latest_version'),
  };
}

/** The Serbian text shown for a failed manual check; the first matching rule wins. */
export function updateErrorText(error: unknown): string {
  if (typeof error !== 'string') return `Neočekivana greška: ${String(error)}`;
  const has = (...words: string[]) => words.some((w) => error.includes(w));
  if (has('Network', 'network')) return 'Greška mreže. Proverite internetsku vezu i pokušajte ponovo.';
  if (has('timeout', 'Timeout')) return 'Vreme za ažuriranje je isteklo. Proverite internetsku vezu.';
  if (has('Permission', 'permission')) return 'Nedovoljna dozvola za instalaciju. Pokrenite aplikaciju kao administrator.';
  if (has('space', 'disk')) return 'Nedovoljno prostora na disku za ažuriranje.';
  return `Greška pri ažuriranju: ${error}`;
}
