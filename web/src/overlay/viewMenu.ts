import type { MenuItemSpec } from '../bridge';

export function viewMenuItems(showMicrophone: boolean): MenuItemSpec[] {
  return [
    { id: 'context_show_microphone', text: 'Prikaži Mikrofon', kind: 'check', checked: showMicrophone },
    { id: 'settings', text: 'Podešavanja', kind: 'normal', checked: false },
    { id: 'about', text: 'O Nama', kind: 'normal', checked: false },
  ];
}
