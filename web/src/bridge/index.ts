export { invoke } from './invoke';
export { listen } from './events';
export type { BridgeEvent, UnlistenFn } from './events';
export { getCurrentWindow } from './currentWindow';
export type { AppWindow } from './currentWindow';
export { createMenu } from './menu';
export type { MenuItemSpec, NativeMenu } from './menu';
