// A one-line text box whose Enter key does what the button beside it does.
export function EnterInput({
  label,
  placeholder,
  value,
  onChange,
  onEnter,
  type,
  className = 'text-input',
}: {
  label: string;
  placeholder?: string;
  value: string;
  onChange: (value: string) => void;
  onEnter: () => void;
  type?: 'text' | 'url';
  className?: string;
}) {
  return (
    <input
      className={className}
      type={type}
      aria-label={label}
      placeholder={placeholder}
      value={value}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') onEnter();
      }}
    />
  );
}
