import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { ErrorBoundary } from './components/ErrorBoundary';
import './index.css';
import { preloadMarkdown } from './markdown/Markdown';
import { followTheme } from './theme/theme';

followTheme();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ErrorBoundary
      message="Something went wrong"
      onReload={() => window.location.reload()}
      className="m-6"
    >
      <App />
    </ErrorBoundary>
  </StrictMode>,
);

preloadMarkdown();
