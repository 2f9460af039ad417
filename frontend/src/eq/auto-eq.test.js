import { describe, expect, it } from 'vitest';
import { autoEqOutcome } from './AutoEqPanel.jsx';

const t = (k) => k;
const gains = Array.from({ length: 31 }, (_, i) => i / 10 - 1);

describe('automatic EQ answer', () => {
  it.each([
    ['31 gains are the result', { answer: gains }, { gains }],
    ['30 values are a failure and leave the bands', { answer: gains.slice(1) }, { error: 'eq.autoFailed' }],
    ['null (no operation) is a failure', { answer: null }, { error: 'eq.autoFailed' }],
    ['a gain that is no number is a failure', { answer: [...gains.slice(1), 'x'] }, { error: 'eq.autoFailed' }],
    ['an error shows its text', { err: 'cancelled' }, { error: 'cancelled' }],
  ])('%s', (_, run, want) => expect(autoEqOutcome(run, t)).toEqual(want));
});
