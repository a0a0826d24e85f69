import { describe, expect, it, vi, beforeEach } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Composer, type ComposerProps } from './Composer';
import * as backend from '../api/backend';

vi.mock('../api/backend', () => ({ sendFollowup: vi.fn() }));
const sendFollowup = vi.mocked(backend.sendFollowup);

function setup(overrides: Partial<ComposerProps> = {}) {
  const props: ComposerProps = {
    reviewId: 7,
    githubRepo: 'acme/widgets',
    prNumber: 42,
    isStreaming: false,
    isQueued: false,
    otherReview: null,
    selectedModel: 'default',
    onModelChange: vi.fn(),
    onUserMessage: vi.fn(),
    onCancel: vi.fn(),
    ...overrides,
  };
  render(<Composer {...props} />);
  return { props, field: screen.getByRole('textbox') };
}

beforeEach(() => {
  sendFollowup.mockReset();
  sendFollowup.mockResolvedValue(null);
});

describe('composer', () => {
  it.each<[Partial<ComposerProps>, string, boolean, string, boolean]>([
    [{ isStreaming: true, isQueued: true }, 'Claude is working...', true, 'Stop', false],
    [{ isStreaming: false, isQueued: true }, 'Review is queued...', true, 'Submit', true],
    // Another review of the pull request is queued or at work: no follow-up until it ends.
    [{ otherReview: 'queued' }, 'Review is queued...', true, 'Submit', true],
    [{ otherReview: 'in_progress' }, 'Claude is working...', true, 'Submit', true],
    [
      { isStreaming: false, isQueued: false },
      'Ask a follow-up question...',
      false,
      'Submit',
      false,
    ],
  ])('in state %j shows %s', (state, placeholder, fieldDisabled, button, buttonDisabled) => {
    const { field } = setup(state);
    expect(field).toHaveAttribute('placeholder', placeholder);
    expect(field.hasAttribute('disabled')).toBe(fieldDisabled);
    expect(screen.getByRole('button', { name: button }).hasAttribute('disabled')).toBe(
      buttonDisabled,
    );
  });

  it('sends a trimmed question on Enter and shows it at once', async () => {
    const { props, field } = setup();
    await userEvent.type(field, '  Why this lock?{Shift>}{Enter}{/Shift}Really?  {Enter}');
    expect(props.onUserMessage).toHaveBeenCalledWith(
      expect.objectContaining({
        review_id: 7,
        msg_type: 'user',
        content: 'Why this lock?\nReally?',
      }),
    );
    expect(sendFollowup).toHaveBeenCalledWith(7, 'Why this lock?\nReally?');
    expect(field).toHaveValue('');
  });

  it("sends nothing for blanks, nor on Enter that ends an input method's composition", async () => {
    const { props, field } = setup();
    await userEvent.type(field, '   {Enter}');
    fireEvent.change(field, { target: { value: '漢字' } });
    fireEvent.keyDown(field, { key: 'Enter', isComposing: true });
    fireEvent.keyDown(field, { key: 'Enter', keyCode: 229 });
    expect(field).toHaveValue('漢字');
    expect(props.onUserMessage).not.toHaveBeenCalled();
    expect(sendFollowup).not.toHaveBeenCalled();
  });

  it('keeps the shown question when sending fails', async () => {
    sendFollowup.mockRejectedValue('Review 7 has no session to resume');
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { props, field } = setup();
    await userEvent.type(field, 'Still there?');
    await userEvent.click(screen.getByRole('button', { name: 'Submit' }));
    expect(props.onUserMessage).toHaveBeenCalledTimes(1);
    await vi.waitFor(
      () =>
        expect(logged).toHaveBeenCalledWith(
          'Failed to send followup:',
          'Review 7 has no session to resume',
        ),
      { timeout: 5000 },
    );
  });

  it('stops instead of sending while streaming', async () => {
    const { props } = setup({ isStreaming: true });
    await userEvent.click(screen.getByRole('button', { name: 'Stop' }));
    expect(props.onCancel).toHaveBeenCalledTimes(1);
    expect(sendFollowup).not.toHaveBeenCalled();
  });

  it('swallows pasted files and files dropped anywhere on the window', () => {
    const { field } = setup();
    const file = new File(['x'], 'shot.png', { type: 'image/png' });
    const withFile = fireEvent.paste(field, {
      clipboardData: { files: [file], items: [], getData: () => '' },
    });
    const withText = fireEvent.paste(field, {
      clipboardData: { files: [], items: [], getData: () => 'hi' },
    });
    expect(withFile).toBe(false);
    expect(withText).toBe(true);
    expect(fireEvent.dragOver(window)).toBe(false);
    expect(fireEvent.drop(document.body)).toBe(false);
  });

  it("shows the model's value on the picker's face, in its name too, and the repository and pull request", () => {
    setup({ selectedModel: 'opus', githubRepo: null });
    const picker = screen.getByRole('button', { name: 'Model: opus' });
    expect(picker).toHaveTextContent(/^opus$/);
    expect(screen.getByText('repo')).toBeInTheDocument();
    expect(screen.getByText('pr-42')).toBeInTheDocument();
  });
});
