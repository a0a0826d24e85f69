import { describe, expect, it } from 'vitest';
import { coalescedRead } from './coalescedRead';

// A read whose answers the test gives, one at a time.
function reads() {
  const pending: Array<() => void> = [];
  const read = () => new Promise<void>((done) => pending.push(done));
  const answerNext = async () => {
    pending.shift()?.();
    // Lets the wrapper see the answer and start what follows it.
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  return { read, pending, answerNext };
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe('coalesced read', () => {
  it('serves the requests of one task with one read, started after the task', async () => {
    const { read, pending } = reads();
    const request = coalescedRead(read);
    request();
    request();
    request();
    expect(pending).toHaveLength(0);
    await settle();
    expect(pending).toHaveLength(1);
  });

  it('serves requests made during a read with one read after it, and then stays idle', async () => {
    const { read, pending, answerNext } = reads();
    let started = 0;
    const counted = coalescedRead(() => {
      started++;
      return read();
    });
    counted();
    await settle();
    counted();
    await settle();
    counted();
    // Still the first read on its way: the two requests wait for it.
    expect(started).toBe(1);
    await answerNext();
    expect(started).toBe(2);
    await answerNext();
    await settle();
    expect(started).toBe(2);
    expect(pending).toHaveLength(0);

    // Idle again: the next request reads at once.
    counted();
    await settle();
    expect(started).toBe(3);
  });
});
