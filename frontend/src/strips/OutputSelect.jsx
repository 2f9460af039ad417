import { page, usePageJSON } from '../store/page.js';

// An output strip's device select (a bus's or the cue's). It follows the
// options it shows as values, so a device list answered anew with the same
// names (a channel count or the system default changed elsewhere) redraws
// no strip; the list itself is read when a choice is made.
// options(outputs) -> [{ value, label, disabled }];
// choose(value, outputs) -> the fields to change.
export default function OutputSelect({ label, value, options, choose, onChange }) {
  const opts = usePageJSON((s) => options(s.outputs));
  return (
    <select className="output" aria-label={label} value={value}
      onChange={(e) => onChange(choose(e.target.value, page.get().outputs))}>
      {opts.map((o) => (
        <option key={o.value} value={o.value} disabled={o.disabled}>{o.label}</option>
      ))}
    </select>
  );
}
