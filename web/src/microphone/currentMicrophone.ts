import { invoke } from '../bridge';

export interface DeviceRecord {
  id: string;
  name: string;
  is_default: boolean;
  device_type?: unknown;
  priority?: number;
}

/** Reads that must never fail their caller answer a fallback instead. */
export const orFallback = <T,>(p: Promise<T>, fallback: T): Promise<T> => p.catch(() => fallback);

/** The manager's current device: the user's override, else its automatic choice. */
export const readSmartCurrent = async (): Promise<DeviceRecord | null> =>
  (await orFallback(invoke<DeviceRecord | null>('get_current_smart_device'), null)) ?? null;

export const readBasicDevices = async (): Promise<DeviceRecord[]> =>
  (await orFallback(invoke<DeviceRecord[] | null>('get_available_microphones'), [])) ?? [];

export const readStoredChoice = (): Promise<string | null> =>
  orFallback(invoke<string | null>('get_setting', { key: 'selected_microphone' }), null);

/** Before the manager runs, the stored choice when it is listed, else the first listed device. */
export const storedOrFirst = (devices: DeviceRecord[], stored: string | null): DeviceRecord | null =>
  (stored ? devices.find((d) => d.id === stored) : undefined) ?? devices[0] ?? null;

export const readSmartMode = async (): Promise<boolean> =>
  (await orFallback(invoke<boolean>('is_smart_audio_system_initialized'), false)) === true;

/**
 * The microphone the settings show as current, read as the selector reads it, so that what they
 * show is what records.
 */
export async function readCurrentMicrophone(): Promise<DeviceRecord | null> {
  if (await readSmartMode()) return readSmartCurrent();
  const devices = await readBasicDevices();
  return storedOrFirst(devices, await readStoredChoice());
}
