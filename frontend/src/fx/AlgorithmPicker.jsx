import { useEffect, useState } from 'react';
import { cancelsEdit } from '../controls/useEscape.js';
import { useT } from '../i18n/index.js';
import { page } from '../store/page.js';
import { ALGORITHMS, categoryFor, listedRows, rowCategories, withReported } from './algorithms.js';

// Switches the Airwindows Consolidated plug-in of a slot among its
// algorithms by category, search and name. onSwitched runs after a switch
// (the plug-in's parameters change with the algorithm).
export default function AlgorithmPicker({ kind, index, slot, onSwitched }) {
  const t = useT();
  const [current, setCurrent] = useState('');
  const [category, setCategory] = useState(null); // null: none chosen yet
  const [search, setSearch] = useState('');

  useEffect(() => {
    page.call('AirwindowsAlgorithm', kind, index, slot).then((name) => setCurrent(typeof name === 'string' ? name : ''), () => {});
  }, [kind, index, slot]);

  const table = withReported(ALGORITHMS, current);
  useEffect(() => {
    setCategory((chosen) => categoryFor(table, current, chosen));
    // The category follows the algorithm (the table changes with it).
  }, [current]);

  const categories = rowCategories(table);
  const shownCategory = category ?? categoryFor(table, current, null);
  const rows = listedRows(table, shownCategory, search);
  const searching = search.trim() !== '';
  const listed = rows.some((r) => r.name === current);

  const choose = async (name) => {
    if (!name) return;
    const answer = await page.call('SetAirwindowsAlgorithm', kind, index, slot, name).catch(() => 'failed');
    if (answer) return;
    setCurrent(name);
    onSwitched();
  };

  return (
    <div className="algo-picker">
      <div className="row">
        {categories.length > 0 && (
          <select title={t('params.cat')} value={shownCategory} onChange={(e) => {
            setCategory(e.target.value);
            setSearch('');
          }}>
            {!categories.includes(shownCategory) && <option value={shownCategory}>—</option>}
            {categories.map((c) => <option key={c} value={c}>{c}</option>)}
          </select>
        )}
        <input type="search" placeholder={t('params.search')} value={search} onChange={(e) => setSearch(e.target.value)}
          onKeyDown={(e) => cancelsEdit(e, search !== '', () => setSearch(''))} />
      </div>
      <label className="row">
        <span>{t('params.algo')}</span>
        <select value={listed ? current : ''} onChange={(e) => choose(e.target.value)}>
          {!listed && <option value="">{current ? `${current} →` : '…'}</option>}
          {rows.map((r) => (
            <option key={r.name} value={r.name}>{searching && r.category ? `${r.name} (${r.category})` : r.name}</option>
          ))}
        </select>
      </label>
    </div>
  );
}
