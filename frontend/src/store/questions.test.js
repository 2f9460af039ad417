import { describe, expect, it } from 'vitest';
import { createQuestions } from './questions.js';

describe('the page\'s own questions', () => {
  it.each([
    ['OK on a question', 'ask', true, true],
    ['Cancel on a question', 'ask', false, false],
    ['closing a notice', 'tell', false, true],
  ])('%s answers %s', async (_, kind, pressed, want) => {
    const q = createQuestions();
    const answer = q[kind]('text');
    expect(q.current()).toMatchObject({ text: 'text', cancel: kind === 'ask' });
    q.answer(pressed);
    await expect(answer).resolves.toBe(want);
    expect(q.current()).toBe(null);
  });

  it('shows one at a time, in the order asked', async () => {
    const q = createQuestions();
    let redraws = 0;
    q.subscribe(() => redraws++);
    const first = q.ask('first');
    const second = q.tell('second');
    expect([q.current().text, redraws]).toEqual(['first', 1]);
    q.answer(true);
    await expect(first).resolves.toBe(true);
    expect(q.current().text).toBe('second');
    q.answer(false);
    await expect(second).resolves.toBe(true);
    expect(redraws).toBe(3);
  });

  it('declines whatever is left when the view that asked is gone', async () => {
    const q = createQuestions();
    const asked = [q.ask('a'), q.tell('b'), q.ask('c')];
    q.dropAll();
    await expect(Promise.all(asked)).resolves.toEqual([false, true, false]);
    expect(q.current()).toBe(null);
  });
});
