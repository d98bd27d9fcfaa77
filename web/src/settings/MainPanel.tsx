import { DeviceSelector } from '../microphone/DeviceSelector';
import { InfoIcon, SpeechIcon } from '../components/icons';
import { formatMinutes, type Profile, type SubView, type UsageStats } from './accountTypes';

interface Props {
  signedIn: boolean;
  profile: Profile | null;
  stats: UsageStats | null;
  summarization: boolean;
  onSummarizationChange: (enabled: boolean) => void;
  onOpen: (view: SubView) => void;
  onSignOut: () => void;
}

function AccountBlock({ profile, stats }: { profile: Profile | null; stats: UsageStats | null }) {
  const name = profile?.first_name || profile?.email || '';
  return (
    <>
      <div className="settings-item">
        <div className="profile-stats-row">
          <div className="user-profile">
            <div className="profile-header">
              <h4>Dobrodošli, {name}</h4>
            </div>
          </div>
          <div className="usage-statistics">
            <h4>Statistike korišćenja</h4>
            <div className="usage-stats">
              <div className="stat-item">
                <span className="stat-label">Ukupno snimljeno:</span>
                <span className="stat-value">{formatMinutes(stats?.total_recording_minutes)}</span>
              </div>
              <div className="stat-item">
                <span className="stat-label">Vreme uštede:</span>
                <span className="stat-value">{formatMinutes(stats?.total_time_saved_minutes)}</span>
              </div>
              <div className="stat-item">
                <span className="stat-label">Transkripcije:</span>
                <span className="stat-value">{stats?.total_transcriptions || 0}</span>
              </div>
              <div className="stat-item">
                <span className="stat-label">Sumarizacije:</span>
                <span className="stat-value">{stats?.total_summarizations || 0}</span>
              </div>
            </div>
          </div>
        </div>
      </div>
      <div className="settings-divider" />
    </>
  );
}

export function MainPanel({ signedIn, profile, stats, summarization, onSummarizationChange, onOpen, onSignOut }: Props) {
  return (
    <>
      {signedIn ? (
        <AccountBlock profile={profile} stats={stats} />
      ) : (
        <div className="settings-item">
          <div className="auth-prompt">
            <div className="auth-buttons">
              <button type="button" className="auth-button primary" onClick={() => onOpen('login')}>
                Prijavite se
              </button>
              <button type="button" className="auth-button secondary" onClick={() => onOpen('signup')}>
                Registrujte se
              </button>
            </div>
          </div>
        </div>
      )}

      <div className="settings-item">
        <div className="settings-item-header">
          <label className="settings-label">Sumarizacija</label>
          <div className="switch-container">
            <input
              type="checkbox"
              id="summarization-switch"
              className="switch-input"
              checked={summarization}
              onChange={(e) => onSummarizationChange(e.currentTarget.checked)}
            />
            <label htmlFor="summarization-switch" className="switch-label">
              <span className="switch-slider" />
            </label>
          </div>
        </div>
        <p className="settings-description">
          Sumarizacija vam omogućava da transformišete snimke u Anamnezu, Klinički nalaz i Predlog terapije. Ako
          onemogućite ovu opciju, tekst će biti priložen tačno kako je snimljen.
        </p>
      </div>

      <div className="settings-divider" />
      <div className="settings-item">
        <DeviceSelector />
      </div>

      <div className="settings-divider" />
      <div className="settings-item">
        <button type="button" className="settings-button" onClick={() => onOpen('feedback')}>
          <span>Pošaljite povratne informacije</span>
          <SpeechIcon size={16} />
        </button>
      </div>

      <div className="settings-divider" />
      <div className="settings-item">
        <button type="button" className="settings-button" onClick={() => onOpen('about')}>
          <span>O nama</span>
          <InfoIcon size={16} />
        </button>
      </div>

      {signedIn && (
        <>
          <div className="settings-divider" />
          <div className="settings-item">
            <button type="button" className="logout-button-bottom" onClick={onSignOut}>
              Odjavite se
            </button>
          </div>
        </>
      )}
    </>
  );
}
