// Single-path icons on a 24-unit box, painted in the current text colour.

interface IconProps {
  size?: number;
  className?: string;
}

function icon(path: string, stroke = false) {
  return function Icon({ size = 16, className }: IconProps) {
    return (
      <svg
        className={className}
        width={size}
        height={size}
        viewBox="0 0 24 24"
        aria-hidden="true"
        fill={stroke ? 'none' : 'currentColor'}
        stroke={stroke ? 'currentColor' : 'none'}
        strokeWidth={stroke ? 2 : undefined}
        strokeLinecap="round"
        strokeLinejoin="round"
      >
        <path d={path} />
      </svg>
    );
  };
}

export const CloseIcon = icon('M6 6l12 12M18 6L6 18', true);
export const BackIcon = icon('M19 12H5M12 19l-7-7 7-7', true);
export const GearIcon = icon(
  'M12 15.5a3.5 3.5 0 1 1 0-7 3.5 3.5 0 0 1 0 7zm7.43-2.53a7.8 7.8 0 0 0 0-1.94l2.11-1.65-2-3.46-2.49 1a7.3 7.3 0 0 0-1.68-.97L15 3.3h-4l-.37 2.65c-.6.25-1.16.57-1.68.97l-2.49-1-2 3.46 2.11 1.65a7.8 7.8 0 0 0 0 1.94l-2.11 1.65 2 3.46 2.49-1c.52.4 1.08.72 1.68.97L11 20.7h4l.37-2.65c.6-.25 1.16-.57 1.68-.97l2.49 1 2-3.46z',
);
export const HelpIcon = icon(
  'M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm0 17a1.25 1.25 0 1 1 0-2.5 1.25 1.25 0 0 1 0 2.5zm1.6-6.3c-.8.5-1 .8-1 1.6v.4h-2v-.5c0-1.4.5-2.1 1.6-2.8.8-.5 1.2-.9 1.2-1.6 0-.8-.6-1.4-1.5-1.4-.9 0-1.5.6-1.6 1.5H8.3C8.4 7.6 9.9 6.2 12 6.2s3.6 1.3 3.6 3.1c0 1.3-.7 2.2-2 3.4z',
);
export const SpeechIcon = icon('M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z', true);
export const InfoIcon = icon('M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20zM12 16v-4M12 8h.01', true);
export const RefreshIcon = icon('M21 12a9 9 0 1 1-3-6.7L21 8M21 3v5h-5', true);
export const AlertIcon = icon('M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20zM12 8v4M12 16h.01', true);
export const CheckCircleIcon = icon('M22 11.1V12a10 10 0 1 1-5.9-9.1M22 4 12 14l-3-3', true);
