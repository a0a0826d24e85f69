import { fireEvent, render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { isTyping, useShortcuts } from './useShortcuts';

function Keys({ j, enter }: { j: () => void; enter: () => boolean | void }) {
  useShortcuts({ j, Enter: enter });
  return (
    <div>
      <input aria-label="field" />
      <input aria-label="box" type="checkbox" />
      <textarea aria-label="area" />
      <button>button</button>
      <div role="dialog">
        <button>in dialog</button>
      </div>
    </div>
  );
}

describe('window shortcuts', () => {
  it('fire anywhere but in a field, a dialog, or with a modifier held', () => {
    const j = vi.fn();
    const view = render(<Keys j={j} enter={() => false} />);
    const at = (name: string) =>
      view.getByLabelText(name, { selector: 'input, textarea' }) as HTMLElement;
    fireEvent.keyDown(document.body, { key: 'j' });
    fireEvent.keyDown(view.getByText('button'), { key: 'j' });
    fireEvent.keyDown(at('box'), { key: 'j' });
    expect(j).toHaveBeenCalledTimes(3);
    fireEvent.keyDown(at('field'), { key: 'j' });
    fireEvent.keyDown(at('area'), { key: 'j' });
    fireEvent.keyDown(view.getByText('in dialog'), { key: 'j' });
    fireEvent.keyDown(document.body, { key: 'j', ctrlKey: true });
    expect(j).toHaveBeenCalledTimes(3);
  });

  it('leave a key its usual effect when the handler says it did nothing', () => {
    render(<Keys j={() => {}} enter={() => false} />);
    expect(fireEvent.keyDown(document.body, { key: 'Enter' })).toBe(true);
    expect(fireEvent.keyDown(document.body, { key: 'j' })).toBe(false);
  });

  it.each([
    ['<input>', true],
    ['<input type="search">', true],
    ['<input type="checkbox">', false],
    ['<div contenteditable="true"></div>', true],
    ['<button></button>', false],
  ])('%s is typing: %s', (html, typing) => {
    const holder = document.createElement('div');
    holder.innerHTML = html;
    document.body.appendChild(holder);
    const element = holder.firstElementChild as HTMLElement;
    // jsdom does not compute isContentEditable from the attribute.
    if (element.hasAttribute('contenteditable'))
      Object.defineProperty(element, 'isContentEditable', { value: true });
    expect(isTyping(element)).toBe(typing);
    holder.remove();
  });
});
