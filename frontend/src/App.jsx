import { useEffect, useLayoutEffect, useState } from 'react';
import { on } from './bridge.js';
import { hideTooltip } from './controls/tooltips.js';
import { page, usePage } from './store/page.js';
import { questions } from './store/questions.js';
import { eulaAccepted } from './gate/agreement.js';
import AgreementGate from './gate/AgreementGate.jsx';
import Question from './dialogs/Question.jsx';
import MiniMixer from './mini/MiniMixer.jsx';
import MixerWindow from './mixer/MixerWindow.jsx';
import { phaseAfter } from './update/pill.js';

// The root view: the agreement gate until the current agreement is
// accepted (the start sequence runs behind it), then the mini mixer or the
// mixer window.
export default function App() {
  const mini = usePage((s) => s.mini);
  const [accepted, setAccepted] = useState(eulaAccepted);

  useEffect(() => {
    const stopPolls = page.start(document);
    const stopResize = page.watchResize(window);
    const offs = [
      on('ui:mode', (d) => page.set({ mini: !!d?.mini })),
      on('control:applied', (d) => page.controlApplied(d)),
      on('update:install', (d) => page.set({ updatePhase: phaseAfter(d) })),
    ];
    return () => {
      stopPolls();
      stopResize();
      offs.forEach((off) => off());
    };
  }, []);

  // Nothing of one window mode outlives it: its tooltip and the questions
  // its strips asked go with it.
  useLayoutEffect(() => {
    hideTooltip();
    questions.dropAll();
  }, [mini, accepted]);

  if (!accepted) return <AgreementGate onAccept={() => setAccepted(true)} />;
  return (
    <>
      {mini ? <MiniMixer /> : <MixerWindow />}
      <Question />
    </>
  );
}
