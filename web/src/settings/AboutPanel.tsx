import { lastCheckWording } from './lastCheckWording';
import type { UpdateStatus } from './updateCheck';

interface Props {
  version: string;
  checking: boolean;
  lastCheck: Date | null;
  status: UpdateStatus | null;
  error: string;
  onCheck: () => void;
}

function StatusLine({ status }: { status: UpdateStatus }) {
  if (status.installed) {
    return (
      <p className="update-available">
        {status.latest_version
          ? `Ažuriranje na verziju ${status.latest_version} je instalirano.`
          : 'Ažuriranje je instalirano.'}
      </p>
    );
  }
  if (status.available) {
    return <p className="update-available">Dostupno je ažuriranje na verziju {status.latest_version}</p>;
  }
  return <p className="update-current">Imate najnoviju verziju</p>;
}

export function AboutPanel({ version, checking, lastCheck, status, error, onCheck }: Props) {
  return (
    <div className="about-content">
      <div className="app-info">
        <h4>Velmora</h4>
        <p className="version">Verzija {version || '1.0.0'}</p>
      </div>

      <div className="update-section">
        <div className="update-info">
          <p>
            <button type="button" className="link-button update-check-link" disabled={checking} onClick={onCheck}>
              {checking ? 'Proverava se...' : 'Proveri ažuriranja'}
            </button>
          </p>
          {lastCheck && <p className="last-checked">Poslednja provjera: {lastCheckWording(lastCheck, new Date())}</p>}
          {status && (
            <div className="update-status">
              <StatusLine status={status} />
            </div>
          )}
          {error && <p className="update-error">{error}</p>}
        </div>
      </div>

      <div className="description">
        <p>
          Velmora je napredni asistent za glasovnu transkripciju dizajniran specijalno za medicinske profesionalce.
          Naša aplikacija automatski pretvara govor u strukturirane medicinske izveštaje.
        </p>
      </div>

      <div className="features">
        <h5>Ključne funkcionalnosti:</h5>
        <ul>
          <li>Glasovna transkripcija u realnom vremenu</li>
          <li>Automatska sumarizacija u Anamnezu, Klinički nalaz i Predlog terapije</li>
          <li>Integracija sa medicinskim aplikacijama</li>
          <li>Podrška za srpski jezik</li>
        </ul>
      </div>

      <div className="contact">
        <h5>Kontakt:</h5>
        <p>Za podršku i dodatne informacije, koristite opciju "Pošaljite povratne informacije".</p>
      </div>

      <div className="about-footer">
        <p>© {new Date().getFullYear()} Velmora. Sva prava zadržana.</p>
      </div>
    </div>
  );
}
