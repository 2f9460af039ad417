import { memo } from 'react';
import { useT } from '../i18n/index.js';
import { usePage } from '../store/page.js';
import { BusStrip, ChannelStrip, CueStrip } from './strip-slots.js';

// Inputs on the left, the splitter, outputs and the cue on the right.
function MixerArea({ mixerRef, inputsRef, outputsRef, outWidth, splitter }) {
  const t = useT();
  const channels = usePage((s) => s.channels);
  const buses = usePage((s) => s.buses);
  return (
    <main className="mixer" ref={mixerRef}>
      <section className={outWidth ? 'panel inputs fill' : 'panel inputs'} ref={inputsRef} data-testid="inputs">
        {channels.length === 0 ? (
          <p className="hint">{t('hint.firstInput')}</p>
        ) : (
          ChannelStrip && channels.map((c) => <ChannelStrip key={c.id} id={c.id} />)
        )}
      </section>
      {splitter}
      <section
        className="panel outputs"
        ref={outputsRef}
        data-testid="outputs"
        style={outWidth ? { width: outWidth, flex: 'none', minWidth: 0 } : undefined}
      >
        {BusStrip && buses.map((b) => <BusStrip key={b.index} index={b.index} />)}
        {CueStrip && <CueStrip />}
      </section>
    </main>
  );
}

export default memo(MixerArea);
