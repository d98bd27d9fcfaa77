import type { FormEvent } from 'react';

export interface LoginForm {
  email: string;
  password: string;
}

interface Props {
  form: LoginForm;
  busy: boolean;
  onChange: (form: LoginForm) => void;
  onSubmit: (event: FormEvent) => void;
  onSwitch: () => void;
}

export function LoginPanel({ form, busy, onChange, onSubmit, onSwitch }: Props) {
  return (
    <form className="auth-form" onSubmit={onSubmit}>
      <div className="form-group">
        <label htmlFor="login-email">Email</label>
        <input
          id="login-email"
          type="email"
          placeholder="ime.prezime@primer.rs"
          required
          disabled={busy}
          value={form.email}
          onChange={(e) => onChange({ ...form, email: e.currentTarget.value })}
        />
      </div>
      <div className="form-group">
        <label htmlFor="login-password">Lozinka</label>
        <input
          id="login-password"
          type="password"
          placeholder="Unesite lozinku"
          required
          disabled={busy}
          value={form.password}
          onChange={(e) => onChange({ ...form, password: e.currentTarget.value })}
        />
      </div>
      <button type="submit" className="submit-button w-100" disabled={busy || !form.email || !form.password}>
        {busy ? 'Prijavljivanje...' : 'Prijavite se'}
      </button>
      <p className="auth-switch">
        Nemate nalog?{' '}
        <button type="button" className="link-button" onClick={onSwitch}>
          Registrujte se
        </button>
      </p>
    </form>
  );
}
