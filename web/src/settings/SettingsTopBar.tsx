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
    <div className="title-bar settings-topbar" onMouseDown={onDragStart}>
      {onBack && (
        <button type="button" className="icon-button back-button" onClick={onBack}>
          <BackIcon size={16} />
        </button>
      )}
      <span className="title-bar-title settings-topbar-title">{title}</span>
      <button type="button" className="icon-button faint settings-close-button" onClick={onClose}>
        <CloseIcon size={16} />
      </button>
    </div>
  );
}
