// The mixer's strips: one input strip per channel, one output strip per bus,
// and the cue strip.
import './strips.css';

export { default as ChannelStrip } from './ChannelStrip.jsx';
export { default as BusStrip } from './BusStrip.jsx';
export { default as CueStrip } from './CueStrip.jsx';
