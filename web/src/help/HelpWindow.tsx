import { useEffect } from 'react';
import { invoke } from '../bridge';
import { CloseIcon } from '../components/icons';

export function HelpWindow() {
  useEffect(() => {
    console.log('🟢 [HelpWindow] Help window initialized with focus-based closing');
    return () => console.log('🟢 [HelpWindow] Help window component unmounting');
  }, []);

  const close = async () => {
    try {
      await invoke('hide_help_window');
      // Only a window that really hid may tell the overlay it is closed.
      await invoke('emit_help_window_closed');
    } catch (e) {
      console.error('Failed to hide help window:', e);
    }
  };

  return (
    <div className="window-card panel-card help-window">
      <button type="button" className="icon-button faint help-close-button" onClick={() => void close()}>
        <CloseIcon size={16} />
      </button>
      <div className="help-content">
        <h3>Velmora</h3>
        <p>
          Snimite tok pregleda, a Velmora će automatski pretvoriti govor u medicinski izveštaj: Anamnezu, Klinički
          nalaz i Predlog terapije.
        </p>
        <p>Izveštaj će biti ubačen u poslednje selektovano polje na ekranu.</p>
        <p>Kliknite na dugme sa mikrofonom da započnete snimanje, i ponovo kliknite da završite.</p>
      </div>
    </div>
  );
}
