import { invoke } from '../bridge';
import { RecordReading } from '../records/recordReading';

export interface DeviceRecord {
  id: string;
  name: string;
  is_default: boolean;
  device_type?: unknown;
  priority?: number;
}

/** Reads that must never fail their caller answer a fallback instead. */
export const orFallback = <T,>(p: Promise<T>, fallback: T): Promise<T> => p.catch(() => fallback);

/** A device by the types the selector shows; one without a text id cannot be chosen and is absent. */
function readDevice(value: unknown, path: string, reading: RecordReading): DeviceRecord | null {
  const fields = reading.record(value, path);
  const id = reading.text(fields?.id, `${path}.id`);
  if (fields === null || id === null) return null;
  const device: DeviceRecord = {
    id,
    name: reading.text(fields.name, `${path}.name`) ?? '',
    is_default: reading.flag(fields.is_default, `${path}.is_default`) === true,
    device_type: fields.device_type,
  };
  const priority = reading.number(fields.priority, `${path}.priority`);
  if (priority !== null) device.priority = priority;
  return device;
}

/** Answers a command's result read by `reader`, logging its values of an unexpected type once. */
async function readAnswer<T>(
  command: string,
  fallback: unknown,
  reader: (answer: unknown, reading: RecordReading) => T,
  args: Record<string, unknown> = {},
): Promise<T> {
  const answer = await orFallback(invoke<unknown>(command, args), fallback);
  const reading = new RecordReading();
  const value = reader(answer, reading);
  reading.logOdd('🎤 [useDeviceEvents] Device values of an unexpected type, shown as absent:');
  return value;
}

export const readDeviceAnswer = (command: string): Promise<DeviceRecord | null> =>
  readAnswer(command, null, (answer, reading) => readDevice(answer, command, reading));

export const readDeviceList = (command: string): Promise<DeviceRecord[]> =>
  readAnswer(command, [], (answer, reading) =>
    reading.list(answer, command).flatMap((item, i) => readDevice(item, `${command}[${i}]`, reading) ?? []),
  );

/** The manager's current device: the user's override, else its automatic choice. */
export const readSmartCurrent = (): Promise<DeviceRecord | null> => readDeviceAnswer('get_current_smart_device');

export const readBasicDevices = (): Promise<DeviceRecord[]> => readDeviceList('get_available_microphones');

export const readStoredChoice = (): Promise<string | null> =>
  readAnswer('get_setting', null, (answer, reading) => reading.text(answer, 'selected_microphone'), {
    key: 'selected_microphone',
  });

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
