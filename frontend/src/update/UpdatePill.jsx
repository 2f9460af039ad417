import { memo } from 'react';
import { useT } from '../i18n/index.js';
import { page, useOffered, usePage } from '../store/page.js';
import { ERROR, pillClick, pillView } from './pill.js';
import './update.css';

// Pages open in the system browser: the shell hands the address of a link
// to a new window to it (window.open would ask it for a window instead).
function openInBrowser(url) {
  const a = document.createElement('a');
  a.href = url;
  a.target = '_blank';
  a.rel = 'noopener noreferrer';
  a.click();
}

// The status bar's update pill, while a newer version is offered: a click
// installs it, or after a failure opens the download page.
function UpdatePill() {
  const t = useT();
  const update = usePage((s) => s.update);
  const phase = usePage((s) => s.updatePhase);
  const canInstall = useOffered('InstallUpdate');
  const view = pillView(update, phase, t);
  if (!view) return null;

  const click = () => {
    const what = pillClick(phase);
    if (what === 'open') openInBrowser(update.url);
    if (what !== 'install') return;
    page.set({ updatePhase: 'download' });
    page.call('InstallUpdate').catch(() => page.set({ updatePhase: ERROR }));
  };
  const cls = ['update-pill', view.busy && 'busy', view.failed && 'failed'].filter(Boolean).join(' ');
  return (
    <button type="button" className={cls} title={view.title} data-testid="update-pill" aria-busy={!!view.busy}
      disabled={!canInstall && !view.failed} onClick={click}>
      {view.text}
    </button>
  );
}

export default memo(UpdatePill);
