import { invoke } from './invoke';

export interface MenuItemSpec {
  id: string;
  text: string;
  kind: 'check' | 'normal';
  checked: boolean;
}

export interface NativeMenu {
  id: number;
  items: MenuItemSpec[];
}

/** Builds a native menu; every call creates new native objects. */
export async function createMenu(items: MenuItemSpec[]): Promise<NativeMenu> {
  const id = await invoke<number>('plugin:menu|new', { items });
  return { id, items };
}
