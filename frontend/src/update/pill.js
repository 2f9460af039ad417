// The update pill's states. The phase is null (offered, nothing running), a
// phase of the install run ("download", "verify", "install", "relaunch"),
// or "error" after a failed run.

export const ERROR = 'error';

const installing = (phase) => !!phase && phase !== ERROR;

// What the pill shows for an offered update (null: no pill).
export function pillView(update, phase, t) {
  if (!update?.version) return null;
  if (installing(phase)) return { text: `⏳ ${t('update.installing')}`, title: t('update.title'), busy: true };
  if (phase === ERROR) return { text: `⚠ v${update.version}`, title: t('update.failed'), failed: true };
  return { text: `⬆ v${update.version}`, title: t('update.title') };
}

// What a click does: nothing while installing, open the download page after
// an error, else install.
export function pillClick(phase) {
  if (installing(phase)) return 'none';
  return phase === ERROR ? 'open' : 'install';
}

// The phase after an "update:install" event. On "fallback" nothing could be
// installed here: the phase clears, and the application has already opened
// the release page in the browser.
export function phaseAfter(event) {
  const phase = typeof event?.phase === 'string' ? event.phase : '';
  if (phase === 'fallback' || phase === '') return null;
  return phase;
}
