import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { ModelPicker } from './ModelPicker';

describe('model picker', () => {
  it('opens its menu once the code is there when its face was pressed before', async () => {
    render(<ModelPicker value="default" onChange={vi.fn()} />);
    // The face drawn while the menu's code is on its way.
    fireEvent.click(screen.getByRole('button', { name: 'Model: default' }));
    expect(await screen.findByRole('menuitemradio', { name: /^Sonnet/ })).toBeInTheDocument();
  });
});
