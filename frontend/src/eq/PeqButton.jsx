import { memo, useState } from 'react';
import { useT } from '../i18n/index.js';
import PeqEditor from './PeqEditor.jsx';
import './eq.css';

// The bus strip's way into its parametric editor: "EDIT", or the number of
// active filters.
function PeqButton({ index, active }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" className="tiny" title={t('peq.editTitle')} onClick={() => setOpen(true)}>
        {active > 0 ? t('peq.count', { n: active }) : t('peq.editBtn')}
      </button>
      {open && <PeqEditor index={index} onClose={() => setOpen(false)} />}
    </>
  );
}

export default memo(PeqButton);
