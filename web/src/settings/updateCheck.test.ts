import { describe, expect, it } from 'vitest';
import { lastCheckWording } from './lastCheckWording';
import { updateErrorText, updateStatusFromAnswer } from './updateCheck';

describe('updateStatusFromAnswer', () => {
  it.each([
    ['No updates available', { available: false, current_version: '1.0.1', latest_version: null }],
    [
      'Update to version 1.2.0 installed successfully',
      { available: true, current_version: '1.0.1', latest_version: '1.2.0', installed: true },
    ],
    [
      { available: true, current_version: '1.0.1', latest_version: '2.0.0' },
      { available: true, current_version: '1.0.1', latest_version: '2.0.0' },
    ],
  ])('%j', (answer, status) => {
    expect(updateStatusFromAnswer(answer, '1.0.1')).toEqual(status);
  });

  it('never takes the word "installed" for a version', () => {
    expect(updateStatusFromAnswer('Update installed successfully', '1.0.1').latest_version).toBeNull();
  });
});

describe('updateErrorText', () => {
  it.each([
    ['Network error: connection refused', 'Greška mreže. Proverite internetsku vezu i pokušajte ponovo.'],
    ['Download error: network unreachable', 'Greška mreže. Proverite internetsku vezu i pokušajte ponovo.'],
    ['Timeout error: took too long', 'Vreme za ažuriranje je isteklo. Proverite internetsku vezu.'],
    ['Permission error: access denied', 'Nedovoljna dozvola za instalaciju. Pokrenite aplikaciju kao administrator.'],
    ['Disk space error: not enough space', 'Nedovoljno prostora na disku za ažuriranje.'],
    ['General error: Failed to get updater: x', 'Greška pri ažuriranju: General error: Failed to get updater: x'],
    ['NETWORK down', 'Greška pri ažuriranju: NETWORK down'],
  ])('%s', (error, text) => {
    expect(updateErrorText(error)).toBe(text);
  });

  it('words a failure that is not a text', () => {
    expect(updateErrorText(new Error('boom'))).toBe('Neočekivana greška: Error: boom');
  });
});

describe('lastCheckWording', () => {
  const at = new Date(2026, 0, 5, 9, 7);
  const after = (ms: number) => new Date(at.getTime() + ms);
  it.each([
    [59_000, 'upravo sada'],
    [60_000, 'pre 1 min'],
    [59 * 60_000, 'pre 59 min'],
    [60 * 60_000, 'pre 1 h'],
    [(23 * 60 + 59) * 60_000, 'pre 23 h'],
  ])('%i ms ago reads %s', (ms, text) => {
    expect(lastCheckWording(at, after(ms))).toBe(text);
  });

  it('gives the date and time in the Serbian locale from 24 hours on', () => {
    const text = lastCheckWording(at, after(24 * 3_600_000));
    expect(text).toBe(
      at.toLocaleString('sr-RS', { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' }),
    );
    expect(text).toMatch(/05.*01.*2026.*09.*07/);
  });
});
