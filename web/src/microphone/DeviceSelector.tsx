import { useState, type ChangeEvent, type MouseEvent } from 'react';
import { AlertIcon, RefreshIcon } from '../components/icons';
import { useDeviceEvents } from './useDeviceEvents';

export function DeviceSelector() {
  const devices = useDeviceEvents();
  const [refreshing, setRefreshing] = useState(false);
  const [selecting, setSelecting] = useState(false);

  if (devices.loading) {
    return (
      <div className="device-selector">
        <div className="form-group">
          <div className="microphone-header">
            <label className="settings-label">Mikrofon</label>
          </div>
          <div className="loading-container">
            <div className="loading-spinner small" />
            <span>Učitavanje uređaja...</span>
          </div>
        </div>
      </div>
    );
  }

  const onChange = async (event: ChangeEvent<HTMLSelectElement>) => {
    const select = event.currentTarget;
    const id = select.value;
    if (!id) return;
    setSelecting(true);
    try {
      await devices.setDeviceOverride(id);
      select.blur();
    } catch (e) {
      console.error('🎤 [DeviceSelector] Device selection failed:', e);
    } finally {
      setSelecting(false);
    }
  };

  const onPress = (event: MouseEvent<HTMLSelectElement>) => {
    const select = event.currentTarget;
    if (document.activeElement === select) setTimeout(() => select.blur(), 0);
  };

  const onRefresh = async () => {
    setRefreshing(true);
    try {
      if (!devices.isAutoSelection && devices.userOverride) await devices.clearDeviceOverride();
      await devices.refreshDevices();
    } catch (e) {
      console.error('🎤 [DeviceSelector] Device refresh failed:', e);
    } finally {
      setRefreshing(false);
    }
  };

  const list = devices.availableDevices;
  return (
    <div className="device-selector">
      <div className="form-group">
        <div className="microphone-header">
          <label className="settings-label" htmlFor="microphone-select">
            Mikrofon
          </label>
          <button
            type="button"
            className="refresh-button"
            title="Osvežite listu uređaja"
            disabled={refreshing || selecting || devices.isAutoSelection}
            onClick={() => void onRefresh()}
          >
            <RefreshIcon size={14} className={refreshing ? 'spinning' : undefined} />
          </button>
        </div>
        <div className="device-select-container">
          <select
            id="microphone-select"
            className="device-select"
            value={devices.currentDevice?.id ?? ''}
            disabled={selecting || refreshing}
            onChange={(e) => void onChange(e)}
            onMouseDown={onPress}
          >
            <option value="" disabled>
              {list.length === 0 ? 'Nema dostupnih uređaja' : 'Odaberite mikrofon'}
            </option>
            {list.map((d) => (
              <option key={d.id} value={d.id}>
                {d.name}
                {d.is_default ? ' (Default)' : ''}
              </option>
            ))}
          </select>
          {selecting && (
            <div className="action-loading">
              <div className="loading-spinner small" />
            </div>
          )}
        </div>
        {devices.error && (
          <div className="device-error">
            <AlertIcon size={16} />
            <span>{devices.error}</span>
          </div>
        )}
        <div className="device-count-info">Pronađeno {list.length} uređaja</div>
      </div>
    </div>
  );
}
