import { createPortal } from 'react-dom';
import './dialogs.css';

// A modal dialog drawn over the page, outside the toolbar (whose free area
// drags the window): a click on the backdrop or "✕" closes it. `over` is
// drawn above the dialog (a question it asks).
export default function Modal({ title, className, onClose, over, children }) {
  return createPortal(
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className={`modal ${className}`} role="dialog" aria-label={title}>
        <header className="modal-head">
          <h3>{title}</h3>
          <button type="button" className="modal-close" onClick={onClose} aria-label="✕">✕</button>
        </header>
        {children}
      </div>
      {over}
    </div>,
    document.body,
  );
}
