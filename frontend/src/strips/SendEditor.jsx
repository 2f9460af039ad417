import { SEND, sendText, stepValue } from './edits.js';

// Send level of one channel to one bus: -60 … +6 dB; 0 dB removes the level.
export default function SendEditor({ bus, level, t, onSet, onClose }) {
  return (
    <div className="send-pop" role="dialog" aria-label={t('send.to', { n: bus + 1 })}>
      <div className="send-head">{t('send.to', { n: bus + 1 })}</div>
      <input type="range" min={SEND.min} max={SEND.max} step={SEND.step} value={level}
        aria-label={t('send.to', { n: bus + 1 })}
        onChange={(e) => onSet(stepValue(e.target.value, SEND))} onDoubleClick={() => onSet(0)} />
      <div className="send-row">
        <span className="mono send-value">{sendText(level)}</span>
        <button type="button" onClick={() => onSet(0)}>0 dB</button>
        <button type="button" onClick={onClose}>✕</button>
      </div>
    </div>
  );
}
