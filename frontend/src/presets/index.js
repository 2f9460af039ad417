// The page's preset and strip actions on the page's one store; importing this
// module lets the start sequence apply the last preset or take over the
// running mixer.
import { t } from '../i18n/index.js';
import { page } from '../store/page.js';
import { createPresetActions } from './actions.js';

export { MAX_BUSES } from '../store/page-store.js';

export const presets = createPresetActions(page, t);
page.setPresetApplier(presets.startupRestore);
page.setMixerAdopter(presets.adoptRunning);
