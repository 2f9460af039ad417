import { createPortal } from 'react-dom';
import './dialogs.css';

// A modal dialog drawn over the page, outside the toolbar (whose free area
// drags the window): a click on the backdrop or "✕" closes it. `over` is
// drawn above the dialog (a question it asks); `heading` replaces the plain
// title text in the head. React passes events up through the portal to
// where the dialog is mounted, so a right click inside it must not reach a
// strip's menu.
export default function Modal({ title, heading, className, style, onClose, over, children }) {
  return createPortal(
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}
      onContextMenu={(e) => e.stopPropagation()}>
      <div className={`modal ${className}`} role="dialog" aria-label={title} style={style}>
        <header className="modal-head">
          <h3>{heading ?? title}</h3>
          <button type="button" className="modal-close" onClick={onClose} aria-label="✕">✕</button>
        </header>
        {children}
      </div>
      {over}
    </div>,
    document.body,
  );
}
