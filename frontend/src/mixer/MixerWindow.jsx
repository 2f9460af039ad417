import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import StripMenu from '../controls/StripMenu.jsx';
import { useT } from '../i18n/index.js';
import { call } from '../bridge.js';
import { offered } from '../store/page-store.js';
import { page, usePage } from '../store/page.js';
import { KEYS, readSplitOut, removeKey } from '../store/storage.js';
import MixerArea from './MixerArea.jsx';
import Splitter from './Splitter.jsx';
import StatusBar from './StatusBar.jsx';
import Toolbar from './Toolbar.jsx';
import { presets } from './strip-slots.js';
import { barWidths, contentSize, measureFit, watchBars } from './window-fit.js';

// Changes that refit the window: counts and every strip's equaliser mode;
// none while the mixer is being built (the window keeps its size until the
// whole mixer is there). The bars' widths are watched apart (barsWidth).
const fitKey = (s) => (s.loading ? 'loading' : `${s.channels.length}/${s.buses.length}/${s.channels
  .map((c) => c.eqMode)
  .join(',')}/${s.buses.map((b) => b.eqMode).join(',')}`);

export default function MixerWindow() {
  const mixerRef = useRef(null);
  const inputsRef = useRef(null);
  const outputsRef = useRef(null);
  const toolbarRef = useRef(null);
  const statusRef = useRef(null);
  const [outWidth, setOutWidth] = useState(readSplitOut);
  // The wider of the two bars' natural widths: a bar whose content grew
  // (another language, the XRUN counter, the update pill) refits the window
  // so that nothing in it is cut.
  const [barsWidth, setBarsWidth] = useState(0);
  const key = usePage(fitKey);
  const busCount = usePage((s) => s.buses.length);
  const stripCount = usePage((s) => s.channels.length + s.buses.length);
  const prev = useRef({ strips: 0, buses: 0 });
  const t = useT();
  const audioDown = usePage((s) => (s.audioStatus.state === 'failed' ? s.audioStatus.error : null));
  const loading = usePage((s) => s.loading && s.audioStatus.state !== 'failed');

  // A changed number of buses returns to automatic widths.
  useEffect(() => {
    const before = prev.current.buses;
    prev.current.buses = busCount;
    if (before > 0 && busCount > 0 && before !== busCount) {
      removeKey(KEYS.splitOut);
      setOutWidth(null);
    }
  }, [busCount]);

  useEffect(() => {
    if (loading) return undefined;
    const toolbar = toolbarRef.current;
    const statusbar = statusRef.current;
    return watchBars([toolbar, statusbar], () => {
      const { toolbarW, statusW } = barWidths(toolbar, statusbar);
      setBarsWidth(Math.ceil(Math.max(toolbarW, statusW)));
    });
  }, [loading]);

  // Fits the window on the next frame after the content changed (and when
  // the mixer window comes back from mini mode, i.e. on mount). Strips
  // removed since the last fit sent shrink it, also when another change (a
  // bar's width) came before that frame.
  useLayoutEffect(() => {
    if (loading) return undefined;
    const h = requestAnimationFrame(() => {
      const els = {
        mixer: mixerRef.current, inputs: inputsRef.current, outputs: outputsRef.current, toolbar: toolbarRef.current,
        statusbar: statusRef.current,
      };
      if (Object.values(els).some((e) => !e)) return;
      const before = prev.current.strips;
      prev.current.strips = stripCount;
      const shrink = before > 0 && stripCount < before;
      // Automatic widths give the outputs what they need, up to half the
      // mixer; the inputs keep at least 300 px, or what fewer strips need.
      els.outputs.style.setProperty('--out-need', `${Math.ceil(contentSize(els.outputs, 'x'))}px`);
      els.inputs.style.setProperty('--in-need', `${Math.ceil(contentSize(els.inputs, 'x'))}px`);
      call('ResizeWindow', ...measureFit(els, shrink)).catch(() => {});
    });
    return () => cancelAnimationFrame(h);
  }, [key, barsWidth]); // eslint-disable-line react-hooks/exhaustive-deps

  // Ctrl+S (or Meta+S) saves anywhere in the page; with Shift, save as.
  useEffect(() => {
    const onKey = (e) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.code !== 'KeyS') return;
      e.preventDefault();
      const fn = e.shiftKey ? presets.saveAs : presets.save;
      if (typeof fn === 'function' && offered(page.get(), 'SavePreset', 'SavePresetQuick')) fn();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  return (
    <div className="frame">
      <Toolbar toolbarRef={toolbarRef} />
      {audioDown !== null && (
        <p className="audio-down" role="alert" data-testid="audio-down">{t('audio.down', { error: audioDown })}</p>
      )}
      {loading ? (
        <main className="mixer loading" aria-busy="true" data-testid="loading">
          <span className="spinner" aria-hidden="true" />
          <span>{t('mixer.loading')}</span>
        </main>
      ) : (
        <MixerArea mixerRef={mixerRef} inputsRef={inputsRef} outputsRef={outputsRef} outWidth={outWidth}
          splitter={<Splitter mixerRef={mixerRef} setWidth={setOutWidth} />} />
      )}
      <StatusBar barRef={statusRef} />
      <StripMenu />
    </div>
  );
}
