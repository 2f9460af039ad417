// The access-code form: reloads the same path with ?k=<code>; the server
// then admits the request and remembers the code in a cookie. While too many
// wrong codes have been tried, the server sends the form with the seconds
// until it checks codes again: the page says so and asks again by itself.
import './listen.css';

const german = navigator.language.toLowerCase().startsWith('de');
if (german) document.getElementById('title').textContent = 'Zugangscode';
const wait = Number.parseInt(document.querySelector('main').dataset.wait, 10);
if (wait > 0) {
  const note = document.getElementById('wait');
  note.textContent = german
    ? `Gerade wurden zu viele falsche Codes versucht. Dein Code wird in ${wait} s geprüft …`
    : `Too many wrong codes were tried just now. Your code will be checked in ${wait} s …`;
  note.hidden = false;
}
const again = wait > 0 ? setTimeout(() => location.reload(), wait * 1000) : 0;
const field = document.getElementById('code');
// The code waiting to be checked stays in view.
if (wait > 0) field.value = new URLSearchParams(location.search).get('k') ?? '';
field.focus();
// Typing another code: that one is sent instead.
field.addEventListener('input', () => clearTimeout(again));
document.getElementById('form').addEventListener('submit', (e) => {
  e.preventDefault();
  location.href = `${location.pathname}?k=${encodeURIComponent(field.value)}`;
});
