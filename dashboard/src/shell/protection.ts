// Protection state: the pause presets, the countdown and the notices.
export interface PausePreset {
  label: string;
  seconds: number;
}

export const PAUSE_PRESETS: readonly PausePreset[] = [
  { label: '30 seconds', seconds: 30 },
  { label: '1 minute', seconds: 60 },
  { label: '5 minutes', seconds: 300 },
  { label: '15 minutes', seconds: 900 },
  { label: '30 minutes', seconds: 1800 },
  { label: '1 hour', seconds: 3600 },
  { label: 'Until I resume', seconds: 0 },
];

export const DEFAULT_PAUSE_SECONDS = 300;

// Whole seconds left of a timed pause, rounded, never below 0.
export function remainingSeconds(untilMs: number, nowMs: number): number {
  return Math.max(0, Math.round((untilMs - nowMs) / 1000));
}

// mm:ss with the minutes not wrapped at an hour (60:00, 125:07).
export function formatCountdown(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}

export function audience(admin: boolean): string {
  return admin ? 'all devices' : 'this device';
}

export function pauseNotice(seconds: number, admin: boolean): string {
  const preset = PAUSE_PRESETS.find((p) => p.seconds === seconds);
  return `Protection paused (${preset ? preset.label : 'custom duration'}) for ${audience(admin)}`;
}

export function resumeNotice(admin: boolean): string {
  return `Protection resumed for ${audience(admin)}`;
}
