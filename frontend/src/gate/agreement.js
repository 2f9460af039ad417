// The end-user agreement: its version and text (English: it is a legal
// text; its heading is translated), and whether the stored
// acceptance covers this version. Raise the version whenever the text's
// meaning changes; the gate then asks again.
import { KEYS, readKey, writeKey } from '../store/storage.js';

export const EULA_VERSION = '1';

export const EULA_SECTIONS = [
  {
    head: '1. What this agreement covers',
    body:
      'This agreement is between you and the makers of Sorvane X. It covers the program, its updates, the ' +
      'effects it may download at your request and its documentation. By choosing “I Agree” you accept it; if ' +
      'you do not agree, choose “I do not agree (quit)” and do not use the program.',
  },
  {
    head: '2. What you may do',
    body:
      'You may install and use Sorvane X on any number of computers you use, for private and for commercial ' +
      'work, including live shows, broadcasts, streams and recordings. What you mix and record with it is ' +
      'yours; the makers claim no rights in it.',
  },
  {
    head: '3. What you may not do',
    body:
      'You may not sell the program itself, pass it off as your own, or remove its name and notices. You may ' +
      'not use it to receive or retransmit audio you have no right to. Plug-ins, codecs and other components ' +
      'loaded by the program keep their own licences.',
  },
  {
    head: '4. Your audio and your network',
    body:
      'Sorvane X processes sound on this computer. It sends audio over the network only when you switch on ' +
      'network audio, browser listening or remote control, and only to the places you set up. Anyone on your ' +
      'network may receive a stream you publish: choose its settings with care. Update checks contact the ' +
      "makers' update service and send the program's version.",
  },
  {
    head: '5. Hearing and equipment',
    body:
      'A mixer can produce very loud sound, feedback and sudden peaks. Keep monitoring levels safe, start with ' +
      'faders low, and protect loudspeakers and hearing. You are responsible for the levels you play to people ' +
      'and equipment.',
  },
  {
    head: '6. No warranty',
    body:
      'The program is provided “as is”, without any warranty of any kind, express or implied, including fitness ' +
      'for a particular purpose. It may contain errors; do not rely on it alone where a failure could harm ' +
      'people or property.',
  },
  {
    head: '7. Limitation of liability',
    body:
      'To the extent the law allows, the makers are not liable for any loss or damage arising from using or not ' +
      'being able to use the program, including lost recordings, interrupted shows or damaged equipment. ' +
      'Nothing here limits liability that the law does not allow to be limited.',
  },
  {
    head: '8. Changes and ending',
    body:
      'A new version of this agreement is shown when you next start the program and applies once you accept ' +
      'it. The agreement ends if you break it; you then stop using the program. If a part of it cannot be ' +
      'enforced, the rest stays in force.',
  },
];

// Accepted when "sov_eula_accepted" holds {version, date} of this version.
export function eulaAccepted() {
  try {
    return JSON.parse(readKey(KEYS.eula) ?? 'null')?.version === EULA_VERSION;
  } catch {
    return false;
  }
}

export function acceptEula(now = new Date()) {
  writeKey(KEYS.eula, JSON.stringify({ version: EULA_VERSION, date: now.toISOString() }));
}
