// The AI explanation of one domain (opened from the query log and Threat Intel).
export interface ExplainDialogProps {
  domain: string;
  qtype: string;
  admin: boolean;
  onClose: () => void;
}

export function ExplainDialog(_props: ExplainDialogProps) {
  return null;
}
