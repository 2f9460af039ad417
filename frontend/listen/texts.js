// The player's texts, English and German.
const en = {
  liveH: 'Live', liveP: 'Very low delay — for listening in the same room. Keep the screen on.',
  play: '▶ Listen', stop: '■ Stop', resume: '↻ Tap to continue', buf: 'Buffer', details: 'Details',
  dNet: 'Network', dBuf: 'Buffer', dOut: 'Output', dTot: 'Total delay ≈', dUnd: 'Dropouts', dRc: 'Reconnects', dKb: 'Data',
  radioH: 'Radio', radioP: 'A few seconds of delay — keeps playing with the screen locked, in the car, in VLC or radio apps.',
  direct: 'Link for other players:', connecting: 'connecting …', live: 'playing', lost: 'connection lost – reconnecting …',
  nocodec: 'Live is not set up on this computer yet.', failed: 'Live could not start:',
};
const de = {
  liveH: 'Live', liveP: 'Sehr geringe Verzögerung – zum Mithören im selben Raum. Bildschirm bleibt an.',
  play: '▶ Mithören', stop: '■ Stopp', resume: '↻ Tippen zum Fortsetzen', buf: 'Puffer', details: 'Details',
  dNet: 'Netz', dBuf: 'Puffer', dOut: 'Ausgabe', dTot: 'Verzögerung gesamt ≈', dUnd: 'Aussetzer', dRc: 'Neu verbunden', dKb: 'Daten',
  radioH: 'Radio', radioP: 'Einige Sekunden Verzögerung – läuft bei gesperrtem Bildschirm weiter, im Auto, in VLC oder Radio-Apps.',
  direct: 'Link für andere Player:', connecting: 'verbinde …', live: 'läuft', lost: 'Verbindung weg – verbinde neu …',
  nocodec: 'Live ist auf diesem Rechner noch nicht eingerichtet.', failed: 'Live konnte nicht starten:',
};

export function texts(german) {
  return german ? de : en;
}
