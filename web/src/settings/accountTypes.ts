export interface Profile {
  first_name: string | null;
  email: string | null;
}

export interface UsageStats {
  total_recording_minutes: number | null;
  total_time_saved_minutes: number | null;
  total_transcriptions: number | null;
  total_summarizations: number | null;
}

export type SubView = 'main' | 'login' | 'signup' | 'feedback' | 'about';

export const SUB_VIEW_TITLES: Record<SubView, string> = {
  main: 'Podešavanja',
  login: 'Prijavite se',
  signup: 'Registrujte se',
  feedback: 'Pošaljite povratne informacije',
  about: 'O nama',
};

export function formatMinutes(value: number | null | undefined): string {
  return `${value == null ? '0' : value.toFixed(1)} minuta`;
}
