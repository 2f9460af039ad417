import cs from './cs.js';
import da from './da.js';
import de from './de.js';
import en from './en.js';
import es from './es.js';
import fi from './fi.js';
import fr from './fr.js';
import it from './it.js';
import ja from './ja.js';
import ko from './ko.js';
import nl from './nl.js';
import pl from './pl.js';
import pt from './pt.js';
import ro from './ro.js';
import sv from './sv.js';
import zh from './zh.js';

// One table per language, each mapping the same keys to texts.
export const TEXTS = { en, de, es, fr, it, pt, ja, ko, zh, fi, sv, pl, cs, da, nl, ro };
