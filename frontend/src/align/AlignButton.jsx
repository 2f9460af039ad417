import { memo, useCallback, useState } from 'react';
import { useT } from '../i18n/index.js';
import { useOffered } from '../store/page.js';
import DelayAlignDialog from './DelayAlignDialog.jsx';

// The output strip's "ALIGN": opens the delay-align dialog for its bus.
function AlignButton({ index }) {
  const t = useT();
  const offered = useOffered('MeasureAlignment', 'CancelAlign');
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  return (
    <>
      <button type="button" className="tiny" title={t('align.hint')} disabled={!offered} onClick={() => setOpen(true)}>
        {t('align.button')}
      </button>
      {open && <DelayAlignDialog target={index} onClose={close} />}
    </>
  );
}

export default memo(AlignButton);
