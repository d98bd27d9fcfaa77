import { useCallback, useEffect, useState, type FormEvent } from 'react';
import { getCurrentWindow, invoke, type AppWindow } from '../bridge';
import { useWindowDrag } from '../window/useWindowDrag';
import { AboutPanel } from './AboutPanel';
import { RecordReading } from '../records/recordReading';
import { SUB_VIEW_TITLES, type Profile, type SubView, type UsageStats } from './accountTypes';
import { FeedbackPanel } from './FeedbackPanel';
import { LoginPanel, type LoginForm } from './LoginPanel';
import { MainPanel } from './MainPanel';
import { readProfileAnswer } from './profileAnswer';
import { SettingsTopBar } from './SettingsTopBar';
import { SignupPanel, type SignupForm } from './SignupPanel';
import { updateErrorText, updateStatusFromAnswer, type UpdateStatus } from './updateCheck';

const EMPTY_LOGIN: LoginForm = { email: '', password: '' };
const EMPTY_SIGNUP: SignupForm = { email: '', password: '', firstName: '', lastName: '' };

const logMoveError = (e: unknown) => console.error('❌ [SettingsWindow] Failed to move settings window:', e);

export function SettingsWindow() {
  const [summarization, setSummarization] = useState(true);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [signedIn, setSignedIn] = useState(false);
  const [profile, setProfile] = useState<Profile | null>(null);
  const [stats, setStats] = useState<UsageStats | null>(null);
  const [accountBusy, setAccountBusy] = useState(false);
  const [view, setView] = useState<SubView>('main');
  const [login, setLogin] = useState<LoginForm>(EMPTY_LOGIN);
  const [signup, setSignup] = useState<SignupForm>(EMPTY_SIGNUP);
  const [feedback, setFeedback] = useState('');
  const [feedbackEmail, setFeedbackEmail] = useState('');
  const [feedbackBusy, setFeedbackBusy] = useState(false);
  const [version, setVersion] = useState('');
  const [checking, setChecking] = useState(false);
  const [updateStatus, setUpdateStatus] = useState<UpdateStatus | null>(null);
  const [updateError, setUpdateError] = useState('');
  const [lastCheck, setLastCheck] = useState<Date | null>(null);
  const [win, setWin] = useState<AppWindow | null>(null);

  // Never fails its caller; only an expired session changes what is shown.
  const loadProfile = useCallback(async () => {
    try {
      const reading = new RecordReading();
      const read = readProfileAnswer(await invoke<unknown>('get_user_profile'), reading);
      reading.logOdd('⚠️ [SettingsWindow] Profile values of an unexpected type, shown as absent:');
      setProfile(read.profile);
      setStats(read.stats);
    } catch (e) {
      console.error('Failed to load user profile:', e);
      if (String(e).includes('Authentication expired')) {
        setSignedIn(false);
        setError('Sesija je istekla. Molimo prijavite se ponovo.');
      }
    }
  }, []);

  useEffect(() => {
    console.log('🟢 [SettingsWindow] Settings window initialized');
    setWin(getCurrentWindow());
    const load = async () => {
      setLoading(true);
      setError('');
      try {
        try {
          const v = await invoke<string>('get_current_version_command');
          setVersion(typeof v === 'string' ? v : '1.0.0');
        } catch (e) {
          console.error('🔄 [FRONTEND] Failed to load current version:', e);
          setVersion('1.0.0');
        }
        const authenticated = (await invoke<boolean>('is_user_authenticated')) === true;
        setSignedIn(authenticated);
        if (authenticated) await loadProfile();
        let enabled = 'true';
        try {
          enabled = await invoke<string>('get_setting', { key: 'summarization_enabled' });
        } catch (e) {
          console.error('🎤 [FRONTEND] Failed to get summarization setting:', e);
        }
        setSummarization(enabled === 'true');
      } catch (e) {
        console.error('🎤 [FRONTEND] Failed to load settings:', e);
        setError('Greška pri učitavanju podešavanja');
      } finally {
        setLoading(false);
      }
    };
    void load();
  }, [loadProfile]);

  const startDrag = useWindowDrag(win, {
    ignoreSelector: '.settings-close-button, .back-button',
    isolatePress: true,
    onMoveError: logMoveError,
  });

  const close = async () => {
    try {
      await invoke('hide_settings_window');
      await invoke('emit_settings_window_closed');
    } catch (e) {
      console.error('Failed to hide settings window:', e);
    }
  };

  const back = () => {
    setView('main');
    setFeedback('');
    setFeedbackEmail('');
    setError('');
  };

  const changeSummarization = async (enabled: boolean) => {
    setSummarization(enabled);
    try {
      await invoke('save_setting', { key: 'summarization_enabled', value: enabled ? 'true' : 'false' });
    } catch (e) {
      console.error('Failed to save summarization setting:', e);
      setError('Greška pri čuvanju podešavanja');
      setSummarization(!enabled);
    }
  };

  const signIn = async (event: FormEvent) => {
    event.preventDefault();
    if (!login.email || !login.password) {
      setError('Molimo unesite email i lozinku');
      return;
    }
    setAccountBusy(true);
    setError('');
    try {
      await invoke('auth_signin', { email: login.email, password: login.password });
      setSignedIn(true);
      setView('main');
      setLogin(EMPTY_LOGIN);
      await loadProfile();
    } catch (e) {
      console.error('Login failed:', e);
      setError('Neispravni podaci za prijavu. Ukoliko nemate nalog, molimo Vas da se registrujete.');
    } finally {
      setAccountBusy(false);
    }
  };

  const signUp = async (event: FormEvent) => {
    event.preventDefault();
    if (!signup.email || !signup.password || !signup.firstName) {
      setError('Molimo unesite email, lozinku i ime');
      return;
    }
    setAccountBusy(true);
    setError('');
    try {
      await invoke('auth_signup', {
        email: signup.email,
        password: signup.password,
        firstName: signup.firstName,
        lastName: signup.lastName || null,
      });
      await invoke('auth_signin', { email: signup.email, password: signup.password });
      setSignedIn(true);
      setView('main');
      setSignup(EMPTY_SIGNUP);
      await loadProfile();
    } catch (e) {
      console.error('Signup failed:', e);
      setError('Greška pri registraciji. Molimo pokušajte ponovo.');
    } finally {
      setAccountBusy(false);
    }
  };

  const signOut = async () => {
    try {
      await invoke('auth_signout');
      setSignedIn(false);
      setProfile(null);
      setStats(null);
      setView('main');
    } catch (e) {
      console.error('Logout failed:', e);
    }
  };

  const sendFeedback = async () => {
    const text = feedback.trim();
    if (!text) {
      setError('Molimo unesite povratne informacije');
      return;
    }
    setFeedbackBusy(true);
    setError('');
    try {
      await invoke('submit_feedback', { feedback: text, email: feedbackEmail.trim() || null });
      setFeedback('');
      setFeedbackEmail('');
      setError('');
      window.alert('Hvala vam na povratnim informacijama!');
      back();
    } catch (e) {
      console.error('Failed to submit feedback:', e);
      setError('Greška pri slanju povratnih informacija. Molimo pokušajte ponovo.');
    } finally {
      setFeedbackBusy(false);
    }
  };

  const checkForUpdates = async () => {
    setChecking(true);
    setUpdateError('');
    setUpdateStatus(null);
    try {
      const answer = await invoke<unknown>('manual_update_check_and_install_command');
      const reading = new RecordReading();
      setUpdateStatus(updateStatusFromAnswer(answer, version, reading));
      reading.logOdd('⚠️ [SettingsWindow] Update check values of an unexpected type, shown as absent:');
      setLastCheck(new Date());
    } catch (e) {
      console.error('🔄 [FRONTEND] Manual update check failed:', e);
      setUpdateError(updateErrorText(e));
    } finally {
      setChecking(false);
    }
  };

  const onClose = () => void close();

  if (loading) {
    return (
      <div className="window-card panel-card settings-window">
        <SettingsTopBar title="Učitavanje..." onClose={onClose} onDragStart={startDrag} />
        <div className="settings-content">
          <div className="loading-container">
            <div className="loading-spinner" />
            <p>Učitavanje...</p>
          </div>
        </div>
      </div>
    );
  }

  return (
    <div className="window-card panel-card settings-window">
      <SettingsTopBar
        title={SUB_VIEW_TITLES[view]}
        onBack={view === 'main' ? undefined : back}
        onClose={onClose}
        onDragStart={startDrag}
      />
      <div className="settings-content">
        {view !== 'about' && error && <div className="error-message">{error}</div>}
        {view === 'main' && (
          <MainPanel
            signedIn={signedIn}
            profile={profile}
            stats={stats}
            summarization={summarization}
            onSummarizationChange={(enabled) => void changeSummarization(enabled)}
            onOpen={setView}
            onSignOut={() => void signOut()}
          />
        )}
        {view === 'login' && (
          <LoginPanel
            form={login}
            busy={accountBusy}
            onChange={setLogin}
            onSubmit={(e) => void signIn(e)}
            onSwitch={() => setView('signup')}
          />
        )}
        {view === 'signup' && (
          <SignupPanel
            form={signup}
            busy={accountBusy}
            onChange={setSignup}
            onSubmit={(e) => void signUp(e)}
            onSwitch={() => setView('login')}
          />
        )}
        {view === 'feedback' && (
          <FeedbackPanel
            text={feedback}
            email={feedbackEmail}
            busy={feedbackBusy}
            onText={setFeedback}
            onEmail={setFeedbackEmail}
            onSend={() => void sendFeedback()}
          />
        )}
        {view === 'about' && (
          <AboutPanel
            version={version}
            checking={checking}
            lastCheck={lastCheck}
            status={updateStatus}
            error={updateError}
            onCheck={() => void checkForUpdates()}
          />
        )}
      </div>
    </div>
  );
}
