import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, type UnlistenFn } from '../bridge';
import { listenAll } from '../window/listenAll';
import {
  type DeviceRecord,
  orFallback,
  readBasicDevices,
  readDeviceAnswer,
  readDeviceList,
  readSmartCurrent,
  readSmartMode,
  readStoredChoice,
  storedOrFirst,
} from './currentMicrophone';

export interface DeviceState {
  currentDevice: DeviceRecord | null;
  availableDevices: DeviceRecord[];
  isAutoSelection: boolean;
  userOverride: DeviceRecord | null;
  loading: boolean;
  error: string | null;
  isSmartSystemInitialized: boolean;
}

const TAG = '🎤 [useDeviceEvents]';

interface SmartSnapshot {
  current: DeviceRecord | null;
  devices: DeviceRecord[];
  auto: boolean;
  override: DeviceRecord | null;
}

async function readSmartState(): Promise<SmartSnapshot> {
  const [current, devices, auto, override] = await Promise.all([
    readSmartCurrent(),
    readDeviceList('get_smart_available_devices'),
    orFallback(invoke<unknown>('is_smart_auto_selection_active'), true),
    readDeviceAnswer('get_smart_user_override_status'),
  ]);
  return { current, devices, auto: auto === true, override };
}

export function useDeviceEvents() {
  const [state, setState] = useState<DeviceState>({
    currentDevice: null,
    availableDevices: [],
    isAutoSelection: true,
    userOverride: null,
    loading: true,
    error: null,
    isSmartSystemInitialized: false,
  });
  const patch = useCallback((p: Partial<DeviceState>) => setState((s) => ({ ...s, ...p })), []);
  // Operations read the mode and list when they run, not when they were created.
  const latest = useRef(state);
  latest.current = state;

  const applySmart = useCallback(
    (snap: SmartSnapshot) => {
      patch({ currentDevice: snap.current, availableDevices: snap.devices, isAutoSelection: snap.auto, userOverride: snap.override });
      console.log(`${TAG} Smart device state loaded:`, {
        currentDevice: snap.current?.name,
        availableDevices: snap.devices.length,
        isAutoSelection: snap.auto,
        hasUserOverride: snap.override !== null,
      });
    },
    [patch],
  );

  const loadDeviceState = useCallback(async () => {
    patch({ loading: true, error: null });
    let inBasicMode = false;
    try {
      const smart = await readSmartMode();
      patch({ isSmartSystemInitialized: smart });
      if (smart) {
        console.info(`${TAG} Smart audio system is initialized, using enhanced functionality`);
        applySmart(await readSmartState());
      } else {
        inBasicMode = true;
        console.warn(`${TAG} Smart audio system not initialized, using basic functionality`);
        const devices = await readBasicDevices();
        patch({ availableDevices: devices, isAutoSelection: false, userOverride: null });
        const stored = await readStoredChoice();
        patch({ currentDevice: storedOrFirst(devices, stored) });
        console.log(`${TAG} Basic device state loaded:`, {
          selectedMicrophone: stored,
          availableDevices: devices.length,
          smartSystemAvailable: false,
        });
      }
    } catch (e) {
      console.error(`${TAG} Failed to load device state:`, e);
      patch({ error: inBasicMode ? 'Failed to load device information (basic mode)' : 'Failed to load device information' });
    } finally {
      patch({ loading: false });
    }
  }, [applySmart, patch]);

  const mode = state.isSmartSystemInitialized;
  useEffect(() => {
    let cancelled = false;
    const unlisteners: UnlistenFn[] = [];
    const setup = async () => {
      try {
        await listenAll(
          [
            {
              event: 'device-change',
              handler: ({ payload }) => {
                console.info(`${TAG} Device change event received:`, payload);
                if (mode) {
                  readSmartState()
                    .then((snap) => applySmart(snap))
                    .catch(() => patch({ error: 'Failed to update device information' }));
                } else {
                  console.info(`${TAG} Handling device change in basic mode`);
                  loadDeviceState().catch(() => patch({ error: 'Failed to update device information' }));
                }
              },
            },
            {
              event: 'smart-audio-initialized',
              handler: ({ payload }) => {
                const ready = payload === true;
                patch({ isSmartSystemInitialized: ready });
                if (ready) {
                  console.info(`${TAG} Smart audio system became available, reloading device state`);
                  void loadDeviceState();
                } else {
                  console.warn(`${TAG} Smart audio system initialization failed, using basic mode`);
                }
              },
            },
          ],
          unlisteners,
          () => cancelled,
        );
      } catch (e) {
        console.error(`${TAG} Failed to setup event listeners:`, e);
        patch({ error: 'Failed to initialize device monitoring' });
        return;
      }
      if (!cancelled) await loadDeviceState();
    };
    void setup();
    return () => {
      cancelled = true;
      unlisteners.forEach((u) => u());
    };
  }, [mode, applySmart, loadDeviceState, patch]);

  const setDeviceOverride = useCallback(
    async (deviceId: string) => {
      patch({ error: null });
      try {
        if (latest.current.isSmartSystemInitialized) {
          await invoke('set_smart_user_override', { deviceId });
          console.info(`${TAG} Smart user override set to:`, deviceId);
        } else {
          await invoke('save_setting', { key: 'selected_microphone', value: deviceId });
          setState((s) => {
            const chosen = s.availableDevices.find((d) => d.id === deviceId);
            return chosen ? { ...s, currentDevice: chosen } : s;
          });
          console.info(`${TAG} Basic device selection saved:`, deviceId);
        }
      } catch (e) {
        console.error(`${TAG} Failed to set device override:`, e);
        patch({ error: 'Failed to set device selection' });
        throw e;
      }
    },
    [patch],
  );

  const clearDeviceOverride = useCallback(async () => {
    patch({ error: null });
    try {
      await invoke('clear_smart_user_override');
      console.info(`${TAG} Smart user override cleared`);
    } catch (e) {
      patch({ error: 'Failed to clear device selection' });
      throw e;
    }
  }, [patch]);

  const refreshDevices = useCallback(async () => {
    patch({ error: null });
    try {
      await invoke('trigger_device_refresh');
      console.info(`${TAG} Device refresh triggered`);
    } catch (e) {
      console.error(`${TAG} Failed to refresh devices:`, e);
      patch({ error: 'Failed to refresh device list' });
    }
  }, [patch]);

  return { ...state, loadDeviceState, setDeviceOverride, clearDeviceOverride, refreshDevices };
}
