import { channelChoiceKey, channelChoices, parseChannelChoice } from './edits.js';

// Stereo pair or single channel of a multi-channel device (inputs: inChan /
// inMono; outputs: outChan / outMono). Nothing for devices below 2 channels.
export default function ChannelPick({ count, mono, chan, fields, title, t, onChange }) {
  const choices = channelChoices(count);
  if (!choices) return null;
  return (
    <select className="chan-pick" title={title} value={channelChoiceKey(mono, chan)}
      onChange={(e) => onChange(parseChannelChoice(e.target.value, fields[0], fields[1]))}>
      <optgroup label={t('in.stereo')}>
        {choices.stereo.map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}
      </optgroup>
      <optgroup label={t('in.mono')}>
        {choices.mono.map((o) => <option key={o.value} value={o.value}>{`${t('in.mono')} ${o.n}`}</option>)}
      </optgroup>
    </select>
  );
}
