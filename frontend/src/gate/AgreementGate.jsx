import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { quit } from '../bridge.js';
import { useT } from '../i18n/index.js';
import { acceptEula, EULA_SECTIONS, EULA_VERSION } from './agreement.js';

// Until the current agreement is accepted this is all the page shows.
// "I Agree" is enabled once the end of the text has been in view: scrolled
// to, or shown at once by a window tall enough for all of it.
export default function AgreementGate({ onAccept }) {
  const t = useT();
  const [atEnd, setAtEnd] = useState(false);
  const textRef = useRef(null);

  const onScroll = () => {
    const el = textRef.current;
    if (!atEnd && el && el.scrollHeight - el.scrollTop - el.clientHeight < 20) setAtEnd(true);
  };
  // Nothing to scroll when the whole text fits: checked on the first layout
  // and whenever the text's box changes size.
  useLayoutEffect(() => {
    const el = textRef.current;
    if (atEnd || !el) return undefined;
    onScroll();
    const seen = new ResizeObserver(onScroll);
    seen.observe(el);
    return () => seen.disconnect();
  }, [atEnd]); // eslint-disable-line react-hooks/exhaustive-deps
  // The text takes the keyboard at once: arrows, Page Down and End scroll it.
  useEffect(() => textRef.current?.focus(), []);

  const agree = () => {
    acceptEula();
    onAccept();
  };

  return (
    <div className="gate" data-testid="eula">
      <div className="gate-box">
        <h1 className="logo">SORVANE X</h1>
        <h2>{`${t('eula.title')} — v${EULA_VERSION}`}</h2>
        <div className="gate-text" ref={textRef} onScroll={onScroll} data-testid="eula-text" lang="en" tabIndex={0}>
          {EULA_SECTIONS.map((s) => (
            <section key={s.head}>
              <h3>{s.head}</h3>
              <p>{s.body}</p>
            </section>
          ))}
        </div>
        {!atEnd && <p className="gate-hint">{t('eula.scrollHint')}</p>}
        <div className="gate-buttons">
          <button type="button" onClick={quit}>
            I do not agree (quit)
          </button>
          <button type="button" className="primary" disabled={!atEnd} onClick={agree}>
            I Agree
          </button>
        </div>
      </div>
    </div>
  );
}
