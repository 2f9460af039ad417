import { useT } from '../i18n/index.js';

// Asked before a bus sends by multicast: what it does to a network that is
// not set up for it. Cancel is the default answer.
export default function MulticastQuestion({ onCancel, onConfirm }) {
  const t = useT();
  return (
    <div className="modal-backdrop over" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div className="modal mc-question" role="dialog" aria-label={t('net.mcTitle')}>
        <header className="modal-head">
          <h3>{`⚠ ${t('net.mcTitle')}`}</h3>
        </header>
        <div className="modal-body">
          <p>{t('net.mcWhat')}</p>
          <p><b>{t('net.mcRisk')}</b></p>
          <p>{t('net.mcTested')}</p>
          <p>{t('net.mcSafe')}</p>
          <div className="mc-buttons">
            <button type="button" className="primary" autoFocus onClick={onCancel}>{t('net.mcCancel')}</button>
            <button type="button" className="risky" onClick={onConfirm}>{t('net.mcConfirm')}</button>
          </div>
        </div>
      </div>
    </div>
  );
}
