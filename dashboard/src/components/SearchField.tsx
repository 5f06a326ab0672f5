import { Search } from 'lucide-react';
import { clsx } from 'clsx';

// A search box with its magnifier; the label is for screen readers, the placeholder for the eye.
export function SearchField({
  label,
  placeholder,
  value,
  onChange,
  className,
}: {
  label: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  className?: string;
}) {
  return (
    <label className={clsx('search-field', className)}>
      <Search size={14} aria-hidden />
      <input
        className="text-input"
        type="search"
        aria-label={label}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    </label>
  );
}
