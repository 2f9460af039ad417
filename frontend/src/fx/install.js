// Installing the free effect pack, one run at a time for every chain:
// status messages for its start and end, and the plug-in list reloaded when
// modules were installed.

const errorText = (e) => (typeof e === 'string' ? e : e?.message ?? String(e));

// call(method) -> promise; status(text) shows a status message, error(text)
// one that stays until the user has read it; setPlugins(list) replaces the
// plug-in list.
export function createInstaller({ call, status, error, t, setPlugins }) {
  let installing = false;
  const listeners = new Set();
  const mark = (on) => {
    installing = on;
    listeners.forEach((fn) => fn());
  };

  async function install() {
    if (installing) return;
    mark(true);
    status(t('toast.fxLoading'));
    try {
      const last = await call('InstallFXPack');
      if (last) {
        const plugins = await call('ScanClapPlugins').catch(() => null);
        if (Array.isArray(plugins)) setPlugins(plugins);
        status(t('toast.fxInstalled'));
      } else {
        status(t('toast.fxCancelled'));
      }
    } catch (e) {
      error(t('toast.fxFailed') + errorText(e));
    } finally {
      mark(false);
    }
  }

  return {
    install,
    installing: () => installing,
    subscribe(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  };
}
