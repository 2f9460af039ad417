// The stream list: the rows come from the server; only the language is set here.
import './listen.css';

if (navigator.language.toLowerCase().startsWith('de')) {
  document.documentElement.lang = 'de';
  document.getElementById('title').textContent = 'Stream wählen';
}
