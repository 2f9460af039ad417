import { describe, expect, it } from 'vitest';
import { fitArgs } from './window-fit.js';

const base = { inputsW: 500, outputsW: 400, toolbarW: 700.2, stripH: 520.4, inputsPadV: 16, innerW: 920, innerH: 660, mixerH: 560, shrink: false };

describe('window fit', () => {
  it.each([
    ['content wider than the toolbar', {}, [906, 639, 920, 660, false, 701]],
    ['inputs count at least 300 px wide', { inputsW: 120 }, [706, 639, 920, 660, false, 701]],
    ['a wide toolbar sets the width', { toolbarW: 1200.5 }, [1201, 639, 920, 660, false, 1201]],
    ['shrinking is passed on', { shrink: true }, [906, 639, 920, 660, true, 701]],
    ['a status bar wider than strips and toolbar sets the width', { statusW: 1003.4, shrink: true }, [1004, 639, 920, 660, true, 1004]],
  ])('%s', (_, over, args) => expect(fitArgs({ ...base, ...over })).toEqual(args));
});
