// The strips and the preset actions come from their own modules; until a
// module exists its places stay empty and its buttons disabled. Each strip
// renders one root element (the window fit measures the panels' children)
// and selects its record from the store itself:
//   <ChannelStrip id={channel id} />, <BusStrip index={bus index} />, <CueStrip />.
// Importing the presets module registers its preset applier with the store.
const strips = import.meta.glob('../strips/index.js', { eager: true })['../strips/index.js'] ?? {};
const presetModule = import.meta.glob('../presets/index.js', { eager: true })['../presets/index.js'] ?? {};

export const ChannelStrip = strips.ChannelStrip ?? null;
export const BusStrip = strips.BusStrip ?? null;
export const CueStrip = strips.CueStrip ?? null;

// newMixer, save, saveAs, load, addInput, addOutput (each optional).
export const presets = presetModule.presets ?? {};
