import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { requestDirectory } from '../api/directoryPicker';
import { DirectoryPickerDialog } from './DirectoryPickerDialog';

describe('in-page folder picker', () => {
  it('yields the typed path on Select and null on Cancel or Escape', async () => {
    const user = userEvent.setup();
    render(<DirectoryPickerDialog />);

    let pending!: Promise<string | null>;
    act(() => {
      pending = requestDirectory('Select a Git Repository');
    });
    expect(screen.getByRole('dialog', { name: 'Select a Git Repository' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Select' })).toBeDisabled();
    await user.type(screen.getByLabelText('Folder path'), '/home/me/src/widgets');
    await user.click(screen.getByRole('button', { name: 'Select' }));
    await expect(pending).resolves.toBe('/home/me/src/widgets');
    expect(screen.queryByRole('dialog')).toBeNull();

    act(() => {
      pending = requestDirectory('Select a Git Repository');
    });
    // A fresh request starts with an empty field.
    expect(screen.getByLabelText('Folder path')).toHaveValue('');
    await user.type(screen.getByLabelText('Folder path'), '/tmp/x');
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    await expect(pending).resolves.toBeNull();

    act(() => {
      pending = requestDirectory('Select a Git Repository');
    });
    await user.keyboard('{Escape}');
    await expect(pending).resolves.toBeNull();
  });
});
