// Runs before the first paint: switches the dark palette on when the stored preference is
// "dark", or "system" (or missing) while the system prefers a dark appearance. It never
// touches the title bar; the settings view does that when it applies the theme.
(function () {
  var preference;
  try {
    preference = window.localStorage.getItem('ovelo-theme');
  } catch {
    preference = null;
  }
  if (preference !== 'light' && preference !== 'dark') preference = 'system';
  var dark =
    preference === 'dark' ||
    (preference === 'system' &&
      !!window.matchMedia &&
      window.matchMedia('(prefers-color-scheme: dark)').matches);
  document.documentElement.classList.toggle('dark', dark);
})();
