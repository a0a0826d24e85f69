import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { toast } from 'sonner';
import { afterEach } from 'vitest';

afterEach(() => {
  cleanup();
  // Notifications live in one store for the whole run: a test's own must not show in the next.
  toast.dismiss();
});
