// The access-code form: reloads the same path with ?k=<code>; the server
// then admits the request and remembers the code in a cookie.
import './listen.css';

if (navigator.language.toLowerCase().startsWith('de')) document.getElementById('title').textContent = 'Zugangscode';
const field = document.getElementById('code');
field.focus();
document.getElementById('form').addEventListener('submit', (e) => {
  e.preventDefault();
  location.href = `${location.pathname}?k=${encodeURIComponent(field.value)}`;
});
