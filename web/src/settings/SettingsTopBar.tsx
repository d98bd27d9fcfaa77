import type { MouseEvent } from 'react';
import { BackIcon, CloseIcon } from '../components/icons';

interface Props {
  title: string;
  onBack?: () => void;
  onClose: () => void;
  onDragStart: (event: MouseEvent<HTMLDivElement>) => void;
}

export function SettingsTopBar({ title, onBack, onClose, onDragStart }: Props) {
  return (
    <div className="settings-topbar" onMouseDown={onDragStart}>
      {onBack && (
        <button type="button" className="back-button" onClick={onBack}>
          <BackIcon size={16} />
        </button>
      )}
      <span className="settings-topbar-title">{title}</span>
      <button type="button" className="settings-close-button" onClick={onClose}>
        <CloseIcon size={16} />
      </button>
    </div>
  );
}
