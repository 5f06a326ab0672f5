// Colours of the explanation's badges.
export type Tone = 'allow' | 'block' | 'warning' | '';

export function riskTone(level: string): Tone {
  switch (level.toLowerCase()) {
    case 'safe':
      return 'allow';
    case 'malicious':
      return 'block';
    case 'tracker':
    case 'suspicious':
      return 'warning';
    default:
      return '';
  }
}

export function breakageTone(risk: string): 'high' | 'low' | '' {
  const r = risk.toLowerCase();
  return r === 'high' || r === 'low' ? r : '';
}
