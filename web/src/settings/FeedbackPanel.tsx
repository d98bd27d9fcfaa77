interface Props {
  text: string;
  email: string;
  busy: boolean;
  onText: (text: string) => void;
  onEmail: (email: string) => void;
  onSend: () => void;
}

export function FeedbackPanel({ text, email, busy, onText, onEmail, onSend }: Props) {
  return (
    <div className="feedback-form">
      <div className="form-group">
        <label htmlFor="feedback-text">Vaše povratne informacije *</label>
        <textarea
          id="feedback-text"
          rows={6}
          placeholder="Opišite vaše iskustvo, predloge ili probleme..."
          disabled={busy}
          value={text}
          onChange={(e) => onText(e.currentTarget.value)}
        />
      </div>
      <div className="form-group">
        <label htmlFor="feedback-email">Email (opciono)</label>
        <input
          id="feedback-email"
          type="email"
          placeholder="ime.prezime@primer.rs"
          disabled={busy}
          value={email}
          onChange={(e) => onEmail(e.currentTarget.value)}
        />
      </div>
      <button type="button" className="submit-button w-100" disabled={busy || text.trim() === ''} onClick={onSend}>
        {busy ? 'Šalje se...' : 'Pošalji'}
      </button>
    </div>
  );
}
