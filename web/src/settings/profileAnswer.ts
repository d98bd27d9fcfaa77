import type { RecordReading } from '../records/recordReading';
import type { Profile, UsageStats } from './accountTypes';

export interface ProfileView {
  profile: Profile | null;
  stats: UsageStats | null;
}

/** The parts of a `get_user_profile` answer that the settings show, each by its type. */
export function readProfileAnswer(answer: unknown, reading: RecordReading): ProfileView {
  const fields = reading.record(answer, 'answer');
  const profile = reading.record(fields?.profile, 'profile');
  const stats = reading.record(fields?.usage_stats, 'usage_stats');
  const count = (key: keyof UsageStats) => reading.number(stats?.[key], `usage_stats.${key}`);
  return {
    profile: profile && {
      first_name: reading.text(profile.first_name, 'profile.first_name'),
      email: reading.text(profile.email, 'profile.email'),
    },
    stats: stats && {
      total_recording_minutes: count('total_recording_minutes'),
      total_time_saved_minutes: count('total_time_saved_minutes'),
      total_transcriptions: count('total_transcriptions'),
      total_summarizations: count('total_summarizations'),
    },
  };
}
