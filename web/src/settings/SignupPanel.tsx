import type { FormEvent } from 'react';

export interface SignupForm {
  email: string;
  password: string;
  firstName: string;
  lastName: string;
}

interface Props {
  form: SignupForm;
  busy: boolean;
  onChange: (form: SignupForm) => void;
  onSubmit: (event: FormEvent) => void;
  onSwitch: () => void;
}

export function SignupPanel({ form, busy, onChange, onSubmit, onSwitch }: Props) {
  const field = (key: keyof SignupForm) => ({
    value: form[key],
    disabled: busy,
    onChange: (e: { currentTarget: HTMLInputElement }) => onChange({ ...form, [key]: e.currentTarget.value }),
  });
  return (
    <form className="auth-form" onSubmit={onSubmit}>
      <div className="form-group">
        <label htmlFor="signup-first-name">Ime</label>
        <input id="signup-first-name" type="text" placeholder="Marko" required {...field('firstName')} />
      </div>
      <div className="form-group">
        <label htmlFor="signup-last-name">Prezime (opciono)</label>
        <input id="signup-last-name" type="text" placeholder="Petrović" {...field('lastName')} />
      </div>
      <div className="form-group">
        <label htmlFor="signup-email">Email</label>
        <input id="signup-email" type="email" placeholder="ime.prezime@primer.rs" required {...field('email')} />
      </div>
      <div className="form-group">
        <label htmlFor="signup-password">Lozinka</label>
        <input id="signup-password" type="password" placeholder="Unesite lozinku" required {...field('password')} />
      </div>
      <button
        type="submit"
        className="submit-button w-100"
        disabled={busy || !form.email || !form.password || !form.firstName}
      >
        {busy ? 'Registracija...' : 'Registrujte se'}
      </button>
      <p className="auth-switch">
        Već imate nalog?{' '}
        <button type="button" className="link-button" onClick={onSwitch}>
          Prijavite se
        </button>
      </p>
    </form>
  );
}
